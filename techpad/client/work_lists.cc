/*
 * Turns the service's request and assignment lists into the window's item structs, then derives
 * each item's button states, row colour and waiting flag from the sttech bits or from the poluch
 * and rez fields. Times and numbers that cannot be read become 0 and the list goes on. The confirm
 * and done builders make the Command the page sends back, carrying the item's n_abs; a done
 * command also carries the result text, cut to 255 bytes.
 */
#include "techpad/client/work_lists.h"

#include "common/flatjson.h"
#include "platform/cp1251.h"
#include "techpad/client/object_list.h"

namespace gate {
namespace {

// Longest result a done command carries; longer text is cut rather than refused.
constexpr size_t kMaxResultBytes = 255;

// A failed parse gives 0, the same value the structs use for an unset time.
DateTime TimeOrZero(std::string_view text) {
  DateTime t = 0;
  return ParseDateTime(text, &t) ? t : 0;
}

int32_t DecimalOrZero(std::string_view text) {
  int32_t v = 0;
  return ParseDecimalInt32(text, &v) ? v : 0;
}

// The cut comes before the emptiness test, so only an empty result gives nothing. Example: a
// 300-byte result is sent as its first 255 bytes.
std::optional<Command> DoneCommand(CommandCode code, int32_t n_abs, std::string_view result) {
  result = result.substr(0, kMaxResultBytes);
  if (result.empty()) return std::nullopt;
  Command c;
  c.code = code;
  c.value = n_abs;
  c.text = std::string(result);
  return c;
}

}  // namespace

std::vector<stru_zay> RequestsFromResult(const std::vector<TechZayavka>& received) {
  std::vector<stru_zay> out;
  out.reserve(received.size());
  for (const TechZayavka& r : received) {
    stru_zay z;
    z.n_abs = r.n_abs;
    z.number = r.number;
    z.object = r.object;
    z.address = r.address;
    z.time = TimeOrZero(r.time);
    z.text = r.text;
    z.sttech = r.sttech;
    z.rez = r.rez;
    out.push_back(std::move(z));
  }
  return out;
}

std::vector<stru_poruch> ReadPoruchList(std::string_view reply) {
  std::vector<stru_poruch> out;
  std::string rest(reply);
  for (;;) {
    const size_t before = rest.size();
    const std::string o = JsonNextObject(&rest);
    // Stops when no object is left, and also when JsonNextObject did not shorten rest, so a reply
    // it cannot consume cannot loop forever.
    if (o.empty() || rest.size() >= before) break;
    stru_poruch p;
    p.n_abs = DecimalOrZero(JsonValue(o, "n_abs"));
    p.number = DecimalOrZero(JsonValue(o, "number"));
    p.object = JsonValue(o, "object");
    p.address = JsonValue(o, "address");
    p.time = TimeOrZero(JsonValue(o, "time"));
    p.zad = JsonValue(o, "zad");
    p.timen = TimeOrZero(JsonValue(o, "timen"));
    p.poluch = TimeOrZero(JsonValue(o, "poluch"));
    p.rez = JsonValue(o, "rez");
    p.trez = TimeOrZero(JsonValue(o, "trez"));
    out.push_back(std::move(p));
  }
  return out;
}

ItemButtons RequestButtons(const stru_zay* item) {
  ItemButtons b;
  if (!item) return b;
  // sttech 3 gives done, with both buttons off and rez shown; sttech 1 enables Done and the result
  // edit; with bit 0 clear (0 or 2), only Confirm is offered.
  if (item->sttech & 1) {
    b.done_enabled = (item->sttech & 2) == 0;
    b.result_enabled = b.done_enabled;
    b.show_rez = !b.done_enabled;
  } else {
    b.confirm_enabled = true;
  }
  return b;
}

ItemButtons AssignmentButtons(const stru_poruch* item) {
  ItemButtons b;
  if (!item) return b;
  // A confirmed assignment counts as done once rez is non-empty; trez plays no part.
  if (item->poluch != 0) {
    b.done_enabled = item->rez.empty();
    b.result_enabled = b.done_enabled;
    b.show_rez = !b.done_enabled;
  } else {
    b.confirm_enabled = true;
  }
  return b;
}

TColor RequestTextColour(const stru_zay& item) { return (item.sttech & 1) ? kBlack : kRed; }

TColor AssignmentTextColour(const stru_poruch& item, DateTime now) {
  const bool overdue = now > item.time && item.rez.empty();
  // Either condition alone makes the row red, so an unconfirmed assignment is red even when it
  // already has a result.
  return overdue || item.poluch == 0 ? kRed : kBlack;
}

bool RequestsWaiting(const std::vector<stru_zay>& items) {
  for (const stru_zay& z : items) {
    // Stops at the first waiting item; an empty list never counts as waiting.
    if (z.sttech == 0) return true;
  }
  return false;
}

bool AssignmentsWaiting(const std::vector<stru_poruch>& items) {
  for (const stru_poruch& p : items) {
    if (p.poluch == 0) return true;
  }
  return false;
}

std::string AssignedTimeText(DateTime t) {
  // Converted once, on first use, and reused after that; C++ makes this initialization
  // thread-safe.
  static const std::string kUnset = Ansi("Не назначено");
  return t == 0 ? kUnset : FormatDateTime(t);
}

std::optional<Command> RequestDoneCommand(int32_t n_abs, std::string_view result) {
  return DoneCommand(CommandCode::kRZayavka, n_abs, result);
}

std::optional<Command> AssignmentDoneCommand(int32_t n_abs, std::string_view result) {
  return DoneCommand(CommandCode::kRPoruch, n_abs, result);
}

// Confirm commands carry only the item number and set no text.
Command RequestConfirmCommand(int32_t n_abs) {
  Command c;
  c.code = CommandCode::kPZayavka;
  c.value = n_abs;
  return c;
}

Command AssignmentConfirmCommand(int32_t n_abs) {
  Command c;
  c.code = CommandCode::kPPoruch;
  c.value = n_abs;
  return c;
}

}  // namespace gate
