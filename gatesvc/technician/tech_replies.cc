#include "gatesvc/technician/tech_replies.h"

#include <charconv>

namespace gate {
namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>";
constexpr size_t kMaxDescription = 255;

// Lines of an XML reply.
class XmlLines {
 public:
  explicit XmlLines(size_t reserve) {
    text_.reserve(reserve);
    Line(kXmlDeclaration);
  }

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
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    Value(name, std::string_view(buf, static_cast<size_t>(end - buf)));
  }

  std::string Take() { return std::move(text_); }

 private:
  void AppendEscaped(std::string_view value) {
    if (value.find_first_of("&<>") == std::string_view::npos) {
      text_.append(value);
      return;
    }
    for (char c : value) {
      switch (c) {
        case '&': text_.append("&amp;"); break;
        case '<': text_.append("&lt;"); break;
        case '>': text_.append("&gt;"); break;
        default: text_.push_back(c);
      }
    }
  }

  std::string text_;
};

// Eight upper-case hexadecimal digits.
std::array<char, 8> Hex8(uint32_t v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::array<char, 8> out;
  for (int i = 7; i >= 0; --i, v >>= 4) out[static_cast<size_t>(i)] = kDigits[v & 0xF];
  return out;
}

// "hh:mm:ss"; each part 0 to 99.
std::array<char, 8> Clock(int h, int m, int s) {
  auto two = [](char* p, int v) {
    v = v < 0 ? 0 : v % 100;
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
  };
  std::array<char, 8> out{0, 0, ':', 0, 0, ':', 0, 0};
  two(&out[0], h);
  two(&out[3], m);
  two(&out[6], s);
  return out;
}

std::string_view View(const std::array<char, 8>& a) { return {a.data(), a.size()}; }


}  // namespace

constexpr std::string_view kObjectsHead = "{\"command\":\"GetObjectsObsl\",\"data\":{";
constexpr std::string_view kObjectsTail = "}}";
constexpr std::string_view kObjectFragments[kObjectListValues + 1] = {
    "{\"name\":\"", "\",\"address\":\"", "\",\"number\":\"", "\",\"instr\":\"", "\",\"obsl\":\"", "\"}",
};

std::string ReplyForGetObjects(const TechListValues& objects) {
  std::string out(kObjectsHead);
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
    values.AddText(o.instr ? "1" : "0");
    values.AddText(o.obsl ? "1" : "0");
  }
  return ReplyForGetObjects(values);
}

std::string ReplyForCard(const std::optional<std::vector<CardZone>>& zones) {
  XmlLines xml(zones ? 128 + zones->size() * 128 : 128);
  xml.Line("<ZTRMarvo>");
  if (zones) {
    xml.Line("<C3KartObsl>");
    for (const CardZone& z : *zones) {
      xml.Line(" <KParam>");
      if (z.zone_kind == 0 || z.zone_kind == 3) {
        xml.Value("Zone", z.zone + "(" + z.suffix + ")");
      } else {
        xml.Value("Zone", "");
      }
      xml.Value("Desc", z.description);
      xml.Value("Obor", z.equipment);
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
  const int32_t base = number / 10000 * 10000;
  if (device_kind != kRepeaterDeviceKind || number - base >= 1024) return std::nullopt;
  if (block.size() != RepeaterBlock::kSize) return std::nullopt;
  RepeaterBlock r;
  std::copy(block.begin(), block.end(), r.bytes.begin());
  r.base = base;
  return r;
}

std::string ReplyForEvents(EventsPaging paging, const std::optional<EventsObjectState>& object,
                           std::span<const TechEvent> events) {
  const bool by_position = paging == EventsPaging::kByPosition;
  XmlLines xml(512 + events.size() * 200);
  xml.Line("<ZTRMarvo>");
  xml.Line("<Main>");
  if (object) {
    xml.Value("TimeO", object->elapsed);
    if (const auto& r = object->repeaters) {
      const auto& b = r->bytes;
      xml.Value("Version", b[59]);
      xml.Value("Kestor", "1");
      for (int i = 1; i <= 8; ++i) {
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
  xml.Line(by_position ? "<EventsEObsl>" : "<EventsObsl>");
  if (object) {
    for (const TechEvent& e : events) {
      xml.Line(" <Event>");
      xml.Value("Time", View(Clock(e.hour, e.minute, e.second)));
      xml.Value("ClassName", e.class_name);
      xml.Value("ClassCF", View(Hex8(e.text_colour)));
      xml.Value("ClassCB", View(Hex8(e.back_colour)));
      xml.Value("Desc", std::string_view(e.description).substr(0, kMaxDescription));
      if (by_position) xml.Value("Sm", static_cast<int64_t>(e.position));
      xml.Line(" </Event>");
    }
  }
  xml.Line(by_position ? "</EventsEObsl>" : "</EventsObsl>");
  xml.Line("</ZTRMarvo>");
  return xml.Take();
}

namespace {

// A list entry's text: fragments[0], value 0, fragments[1], value 1, ...,
// the last fragment; one more fragment than values. One buffer, sized for
// the whole reply.
std::string ListReply(const TechListValues& values, std::span<const std::string_view> fragments) {
  std::string out;
  values.AppendEntries(fragments, &out);
  return out;
}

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
