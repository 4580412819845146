/*
 * Keeps the window's object list in step with the service. MergeObjectList matches received
 * objects to held ones by a length-prefixed key of name, number and address. It updates flags in
 * place, compacts away objects no longer listed and appends new ones. Adding events is split into
 * a pure computation, NewEvents, and an apply step, AppendEvents, so the additions can be worked
 * out from a const object and applied later. The remaining functions convert reply texts:
 * hexadecimal colours, decimal Sm, the events header and a card row's colour.
 */
#include "techpad/client/object_list.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "platform/cp1251.h"

namespace gate {
namespace {

// Name, number and address in one text, each behind its length so that no
// byte inside them can make two different objects look alike.
std::string IdentityKey(std::string_view name, std::string_view number, std::string_view address) {
  std::string key;
  key.reserve(name.size() + number.size() + address.size() + 12);
  for (const std::string_view part : {name, number, address}) {
    // For example, name "ab", number "7" and an empty address give "2:ab1:70:", while name "a" and
    // number "b7" give "1:a2:b70:"; without the lengths the two would look alike.
    key += std::to_string(part.size());
    key += ':';
    key += part;
  }
  return key;
}

}  // namespace

bool MergeObjectList(std::vector<ObjA>* held, const std::vector<TechObject>& received) {
  std::unordered_map<std::string, size_t> held_at;
  held_at.reserve(held->size());
  for (size_t i = 0; i < held->size(); ++i) {
    const ObjA& o = (*held)[i];
    // emplace keeps the first index for a repeated key, so a later held duplicate is never matched
    // and is removed below.
    held_at.emplace(IdentityKey(o.name, o.number, o.address), i);
  }
  std::vector<bool> listed(held->size(), false);
  std::vector<ObjA> appended;
  std::unordered_map<std::string, size_t> appended_at;
  for (const TechObject& r : received) {
    std::string key = IdentityKey(r.name, r.number, r.address);
    // A received duplicate of a held object matches it again, and the last duplicate's flags win.
    if (const auto it = held_at.find(key); it != held_at.end()) {
      ObjA& o = (*held)[it->second];
      o.obsl = r.obsl;
      o.instr = r.instr;
      listed[it->second] = true;
      continue;
    }
    // Duplicates among new objects collapse into the first one, again with the last flags.
    if (const auto it = appended_at.find(key); it != appended_at.end()) {
      appended[it->second].obsl = r.obsl;
      appended[it->second].instr = r.instr;
      continue;
    }
    ObjA o;
    o.name = r.name;
    o.address = r.address;
    o.number = r.number;
    o.obsl = r.obsl;
    o.instr = r.instr;
    appended_at.emplace(std::move(key), appended.size());
    appended.push_back(std::move(o));
  }

  bool rows_changed = !appended.empty();
  size_t kept = 0;
  // This is a stable in-place compaction: listed objects keep their relative order and data and
  // are only moved past removed ones.
  for (size_t i = 0; i < held->size(); ++i) {
    if (!listed[i]) {
      rows_changed = true;
      continue;
    }
    if (kept != i) (*held)[kept] = std::move((*held)[i]);
    ++kept;
  }
  held->resize(kept);
  for (ObjA& o : appended) held->push_back(std::move(o));
  return rows_changed;
}

int FindObjectByNumber(const std::vector<ObjA>& objects, std::string_view number) {
  for (size_t i = 0; i < objects.size(); ++i) {
    if (objects[i].number == number) return static_cast<int>(i);
  }
  return -1;
}

void ApplyEventsHeader(ObjA* object, const TechEventsReply& reply) {
  object->TimeO = reply.time_o;
  object->Version = reply.version;
  object->Kestor = reply.kestor == "1";
  if (object->Kestor) object->repeaters = reply.repeaters;
}

soobA EventFromReply(const TechEvent& event) {
  soobA e;
  e.Time = event.time;
  e.ClassName = event.class_name;
  e.Desc = event.desc;
  e.ClassCF = ColourFromHexText(event.class_cf);
  e.ClassCB = ColourFromHexText(event.class_cb);
  if (!ParseDecimalInt32(event.sm, &e.Sm)) e.Sm = 0;
  return e;
}

EventsAppend NewEvents(const ObjA& object, const std::vector<TechEvent>& received, size_t cap) {
  EventsAppend append;
  // The Sm threshold starts from the newest held event; with none held, the first received event
  // is taken whatever its Sm.
  bool have_last = !object.events.empty();
  int32_t last_sm = have_last ? object.events.back().Sm : 0;
  for (const TechEvent& r : received) {
    // The Sm first: the service sends every event again each time, and most
    // are dropped here without being copied.
    int32_t sm = 0;
    if (!ParseDecimalInt32(r.sm, &sm)) sm = 0;
    // For example, with last held Sm 7 and received 5, 8, 8, 9, only 8 and 9 are added; an Sm that
    // fails to parse counts as 0.
    if (have_last && sm <= last_sm) continue;
    have_last = true;
    last_sm = sm;
    append.added.push_back(EventFromReply(r));
  }
  // A cap of 0 is treated as 1, so at least the newest event is kept.
  if (cap == 0) cap = 1;
  if (append.added.size() > cap) {
    // Only the newest cap of the added events stay.
    append.added.erase(append.added.begin(), append.added.end() - static_cast<std::ptrdiff_t>(cap));
  }
  const size_t total = object.events.size() + append.added.size();
  // For example, 9998 held, 5 added and cap 10000 give drop_front 3.
  if (total > cap) append.drop_front = total - cap;
  return append;
}

void AppendEvents(ObjA* object, EventsAppend append) {
  // The drop is clamped in case the object now holds fewer events than when NewEvents counted
  // them.
  const size_t drop = std::min(append.drop_front, object->events.size());
  object->events.erase(object->events.begin(), object->events.begin() + static_cast<std::ptrdiff_t>(drop));
  for (soobA& e : append.added) object->events.push_back(std::move(e));
}

TColor CardTextColour(const c3kA& row) {
  static const std::string kUndescribed = Ansi("Не описанная зона");
  // compare over a length longer than Desc is nonzero, so a Desc shorter than the prefix is never
  // red.
  if (row.Desc.compare(0, kUndescribed.size(), kUndescribed) == 0) return kRed;
  if (!row.S.empty() && !row.P.empty()) return kGreen;
  return kBlack;
}

bool ParseDecimalInt32(std::string_view text, int32_t* out) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  // An empty text or a lone sign is not a number.
  if (i == text.size()) return false;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
    // Checking after each digit stops a long text from overflowing value; 2^31 is let through for
    // "-2147483648", and "2147483648" is refused below.
    if (value > int64_t{1} << 31) return false;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return false;
  *out = static_cast<int32_t>(value);
  return true;
}

}  // namespace gate
