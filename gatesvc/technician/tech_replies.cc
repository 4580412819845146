/*
 * Builds the technician endpoint's reply texts from plain values. XmlLines accumulates CR LF
 * terminated XML lines with entity escaping, and the card and events replies are written through
 * it. EventsReplyWriter writes the head and the list opening in its constructor, appends each
 * event into the same string and closes the document in Finish. ReplyForEvents drives the writer
 * over a span of events. The JSON list replies interleave fixed key fragments with the list's
 * values through TechListValues::AppendEntries.
 */
#include "gatesvc/technician/tech_replies.h"

#include <algorithm>
#include <charconv>

namespace gate {
namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>";
// Descriptions are cut to this many bytes before escaping, so the escaped text may be longer.
constexpr size_t kMaxDescription = 255;

// `value` with '&', '<' and '>' written as entities.
void AppendEscaped(std::string_view value, std::string* text) {
  // Fast path: a value with nothing to escape is appended in one piece.
  if (std::none_of(value.begin(), value.end(),
                   [](char c) { return c == '&' || c == '<' || c == '>'; })) {
    text->append(value);
    return;
  }
  for (char c : value) {
    switch (c) {
      case '&': text->append("&amp;"); break;
      case '<': text->append("&lt;"); break;
      case '>': text->append("&gt;"); break;
      default: text->push_back(c);
    }
  }
}

// Lines of an XML reply.
class XmlLines {
 public:
  // A reply of about `reserve` bytes, from its declaration on.
  explicit XmlLines(size_t reserve) {
    text_.reserve(reserve);
    // The declaration is written only by this constructor; the constructor that takes over a
    // string adds no declaration.
    Line(kXmlDeclaration);
  }
  // Lines appended to `text`, which is taken over.
  explicit XmlLines(std::string text) : text_(std::move(text)) {}

  // Text that is already lines.
  void Raw(std::string_view lines) { text_.append(lines); }

  void Line(std::string_view line) {
    text_.append(line);
    text_.append(kCrLf);
  }

  // Two spaces, <name>value</name>.
  void Value(std::string_view name, std::string_view value) {
    text_.append("  <");
    text_.append(name);
    text_.push_back('>');
    AppendEscaped(value);
    text_.append("</");
    text_.append(name);
    text_.push_back('>');
    text_.append(kCrLf);
  }

  void Value(std::string_view name, int64_t value) {
    char buf[24];
    // 24 bytes hold any int64 (at most 19 digits plus a sign), so `ec` can be ignored.
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    Value(name, std::string_view(buf, static_cast<size_t>(end - buf)));
  }

  std::string Take() { return std::move(text_); }

 private:
  void AppendEscaped(std::string_view value) { gate::AppendEscaped(value, &text_); }

  std::string text_;
};

// Eight upper-case hexadecimal digits.
std::array<char, 8> Hex8(uint32_t v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::array<char, 8> out;
  // Fills from the last digit while shifting four bits each step. For example, 0x00FF8000 gives
  // "00FF8000", and a colour with its top byte set keeps all eight digits.
  for (int i = 7; i >= 0; --i, v >>= 4) out[static_cast<size_t>(i)] = kDigits[v & 0xF];
  return out;
}

// "hh:mm:ss"; each part 0 to 99.
std::array<char, 8> Clock(int h, int m, int s) {
  auto two = [](char* p, int v) {
    // A negative part becomes 0 and a part of 100 or more keeps its last two digits. For example,
    // 125 gives "25" and -3 gives "00".
    v = v < 0 ? 0 : v % 100;
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
  };
  // The colons are placed once and the zeros are overwritten by the three `two` calls.
  std::array<char, 8> out{0, 0, ':', 0, 0, ':', 0, 0};
  two(&out[0], h);
  two(&out[3], m);
  two(&out[6], s);
  return out;
}

// A non-owning view, valid only while `a` lives, which is until the end of the full expression at
// each call.
std::string_view View(const std::array<char, 8>& a) { return {a.data(), a.size()}; }

}  // namespace

constexpr std::string_view kObjectsHead = "{\"command\":\"GetObjectsObsl\",\"data\":{";
constexpr std::string_view kObjectsTail = "}}";
// Six fragments for five values. The first fragment opens an object with '{' and the last closes
// it, so objects follow each other with no comma between them.
constexpr std::string_view kObjectFragments[kObjectListValues + 1] = {
    "{\"name\":\"", "\",\"address\":\"", "\",\"number\":\"", "\",\"instr\":\"", "\",\"obsl\":\"", "\"}",
};

std::string ReplyForGetObjects(const TechListValues& objects) {
  std::string out(kObjectsHead);
  // The head is already in `out`, and AppendEntries appends after it.
  objects.AppendEntries(kObjectFragments, &out);
  out.append(kObjectsTail);
  return out;
}

std::string ReplyForGetObjects(std::span<const TechObjectEntry> objects) {
  TechListValues values(kObjectListValues);
  for (const TechObjectEntry& o : objects) {
    values.AddText(o.name);
    values.AddText(o.address);
    values.AddText(o.number);
    // Booleans go into the list as "1" or "0", the same text the list overload expects.
    values.AddText(o.instr ? "1" : "0");
    values.AddText(o.obsl ? "1" : "0");
  }
  return ReplyForGetObjects(values);
}

std::string ReplyForCard(const std::optional<std::vector<CardZone>>& zones) {
  // The reserve is 128 bytes for the root plus 128 per zone. This is only a size hint.
  XmlLines xml(zones ? 128 + zones->size() * 128 : 128);
  xml.Line("<ZTRMarvo>");
  if (zones) {
    xml.Line("<C3KartObsl>");
    for (const CardZone& z : *zones) {
      xml.Line(" <KParam>");
      // Kinds 0 and 3 give "zone(suffix)", for example zone "12" and suffix "A" give "12(A)". Any
      // other kind gives an empty Zone element.
      if (z.zone_kind == 0 || z.zone_kind == 3) {
        xml.Value("Zone", z.zone + "(" + z.suffix + ")");
      } else {
        xml.Value("Zone", "");
      }
      xml.Value("Desc", z.description);
      xml.Value("Obor", z.equipment);
      // The bits are tested separately, so a value of 3 gives Ok in both S and P, and 0 leaves
      // both empty.
      xml.Value("S", (z.test_marks & 1) ? "Ok" : "");
      xml.Value("P", (z.test_marks & 2) ? "Ok" : "");
      xml.Line(" </KParam>");
    }
    xml.Line("</C3KartObsl>");
  }
  xml.Line("</ZTRMarvo>");
  return xml.Take();
}

std::optional<RepeaterBlock> RepeatersOf(int32_t device_kind, int32_t number, ByteSpan block) {
  constexpr int32_t kRepeaterDeviceKind = 37;
  // Integer division rounds to the ten-thousand. For example, 31000 gives base 30000 and offset
  // 1000, which is accepted, while 31234 gives offset 1234, which is refused.
  const int32_t base = number / 10000 * 10000;
  if (device_kind != kRepeaterDeviceKind || number - base >= 1024) return std::nullopt;
  if (block.size() != RepeaterBlock::kSize) return std::nullopt;
  RepeaterBlock r;
  std::copy(block.begin(), block.end(), r.bytes.begin());
  r.base = base;
  return r;
}

EventsReplyWriter::EventsReplyWriter(EventsPaging paging,
                                     const std::optional<EventsObjectState>& object, size_t events)
    : by_position_(paging == EventsPaging::kByPosition), known_object_(object.has_value()) {
  // The reserve is 512 bytes for the head plus 200 per expected event. `events` is used for
  // nothing else.
  XmlLines xml(512 + events * 200);
  xml.Line("<ZTRMarvo>");
  xml.Line("<Main>");
  if (object) {
    xml.Value("TimeO", object->elapsed);
    if (const auto& r = object->repeaters) {
      const auto& b = r->bytes;
      // The version is byte 59. The eight repeaters follow as byte pairs 60/61 to 74/75.
      xml.Value("Version", b[59]);
      xml.Value("Kestor", "1");
      for (int i = 1; i <= 8; ++i) {
        // In each pair the low three bits of `hi` are the top of an 11-bit number and its upper
        // five bits are the level. For example, hi 26 and lo 5 give ((26*256)&0x7FF)|5 = 517, plus
        // base 30000 gives R1Number 30517, and level 26>>3 = 3.
        const int hi = b[58 + 2 * i];
        const int lo = b[59 + 2 * i];
        const std::string n = "R" + std::to_string(i);
        xml.Value(n + "Number", static_cast<int64_t>(((hi * 256) & 0x7FF) | lo) + r->base);
        xml.Value(n + "Level", hi >> 3);
      }
    } else {
      xml.Value("Kestor", "0");
    }
  }
  xml.Line("</Main>");
  xml.Line(by_position_ ? "<EventsEObsl>" : "<EventsObsl>");
  // The text so far, with the declaration, is kept and extended by Event and Finish.
  text_ = xml.Take();
}

std::string EventsReplyWriter::ClassLines(std::string_view name, uint32_t text_colour,
                                          uint32_t back_colour) {
  // Built without the declaration, so the three lines can be spliced as they stand into each
  // event.
  XmlLines xml(std::string{});
  xml.Value("ClassName", name);
  xml.Value("ClassCF", View(Hex8(text_colour)));
  xml.Value("ClassCB", View(Hex8(back_colour)));
  return xml.Take();
}

void EventsReplyWriter::Event(int hour, int minute, int second, std::string_view class_lines,
                              std::string_view description, uint64_t position) {
  // For an unknown object, the list element is still opened and closed but stays empty.
  if (!known_object_) return;
  // The lines of XmlLines::Value, run together: an events reply is mostly
  // these, and the handler writes them for every poll of every technician.
  const std::array<char, 8> clock = Clock(hour, minute, second);
  text_.append(" <Event>\r\n  <Time>");
  text_.append(clock.data(), clock.size());
  text_.append("</Time>\r\n");
  text_.append(class_lines);
  text_.append("  <Desc>");
  // The description is cut before escaping, so the cut never splits an entity.
  AppendEscaped(description.substr(0, kMaxDescription), &text_);
  if (by_position_) {
    char digits[24];
    // 24 bytes hold any uint64 (at most 20 digits).
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, position);
    text_.append("</Desc>\r\n  <Sm>");
    text_.append(digits, static_cast<size_t>(end - digits));
    text_.append("</Sm>\r\n </Event>\r\n");
  } else {
    text_.append("</Desc>\r\n </Event>\r\n");
  }
}

std::string EventsReplyWriter::Finish() {
  // Takes over the writer's text, so after Finish the writer's own text is empty.
  XmlLines xml(std::move(text_));
  xml.Line(by_position_ ? "</EventsEObsl>" : "</EventsObsl>");
  xml.Line("</ZTRMarvo>");
  return xml.Take();
}

std::string ReplyForEvents(EventsPaging paging, const std::optional<EventsObjectState>& object,
                           std::span<const TechEvent> events) {
  // ClassLines is rebuilt for every event here. A handler driving the writer directly can build
  // each class's lines once and reuse them.
  EventsReplyWriter reply(paging, object, events.size());
  for (const TechEvent& e : events) {
    reply.Event(e.hour, e.minute, e.second,
                EventsReplyWriter::ClassLines(e.class_name, e.text_colour, e.back_colour),
                e.description, e.position);
  }
  return reply.Finish();
}

namespace {

// A list entry's text: fragments[0], value 0, fragments[1], value 1, ...,
// the last fragment; one more fragment than values. One buffer, sized for
// the whole reply.
std::string ListReply(const TechListValues& values, std::span<const std::string_view> fragments) {
  std::string out;
  // AppendEntries appends onto `out`, which starts empty, so a list with no entries gives the
  // empty reply.
  values.AppendEntries(fragments, &out);
  return out;
}

// Nine fragments for eight values. Each entry opens with '{' and ends with '}' and CR LF.
constexpr std::string_view kRequestFragments[kRequestListValues + 1] = {
    "{\r\n\"n_abs\":\"",
    "\",\r\n\"number\":\"",
    "\",\r\n\"object\":\"",
    "\",\r\n\"address\":\"",
    "\",\r\n\"time\":\"",
    "\",\r\n\"text\":\"",
    "\"\r\n\"sttech\":\"",
    "\",\r\n\"rez\":\"",
    "\"\r\n}\r\n",
};

// Twelve fragments for eleven values. The " - " fragment joins the two address parts inside one
// quoted value, and the last fragment adds a constant "po":"0" key.
constexpr std::string_view kAssignmentFragments[kAssignmentListValues + 1] = {
    "{\r\n\"n_abs\":\"",
    "\",\r\n\"number\":\"",
    "\",\r\n\"object\":\"",
    "\",\r\n\"address\":\"",
    " - ",
    "\",\r\n\"time\":\"",
    "\",\r\n\"zad\":\"",
    "\"\r\n\"timen\":\"",
    "\",\r\n\"poluch\":\"",
    "\",\r\n\"rez\":\"",
    "\",\r\n\"trez\":\"",
    "\",\r\n\"po\":\"0\"\r\n}\r\n",
};

}  // namespace

std::string ReplyForGetZayavki(const TechListValues& requests) { return ListReply(requests, kRequestFragments); }

std::string ReplyForGetPoruch(const TechListValues& assignments) {
  return ListReply(assignments, kAssignmentFragments);
}

}  // namespace gate
