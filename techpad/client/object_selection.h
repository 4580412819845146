#pragma once

// What the "main" page does when an object is selected (a click in the
// object grid, and after every object list for the grid's current row): the
// header it shows, the state of the two end buttons, and the events or card
// request it sends. The two requests are paced by a pending flag each: one
// is pending from the moment its command is sent until its result is
// applied, and a pending request blocks a new one for 10 seconds at most
// (a reply that never comes must not stop the page for good).
// Pure functions over plain data; the window's thread alone calls them.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/date_time.h"
#include "techpad/client/messages.h"
#include "techpad/client/object_list.h"

namespace gate {

// Which toolbar button is down.
enum class MainView { kEvents, kCard, kOther };

class PendingRequest {
 public:
  static constexpr DateTime kGuard = 10.0 / 86400.0;

  // A new request may go unless one is pending and `now` is not later than
  // its send time plus 10 seconds.
  bool MaySend(DateTime now) const { return !pending_ || now > sent_ + kGuard; }
  void Sent(DateTime now) {
    pending_ = true;
    sent_ = now;
  }
  void Answered() { pending_ = false; }
  bool pending() const { return pending_; }

 private:
  bool pending_ = false;
  DateTime sent_ = 0;
};

// The header panel of page "main" for the selected object.
struct ObjectHeader {
  // No object: the number, name, remaining-time and address labels are
  // cleared and both buttons disabled; nothing else changes.
  bool empty = true;
  std::string number;
  std::string name;
  std::string time_o;
  std::string address;
  std::string version;
  // An object whose number is not a decimal integer cannot be ended.
  bool end_obsl_enabled = false;
  bool end_instr_enabled = false;
  // 112 pixels high with the repeater row, 56 without.
  bool repeaters_shown = false;
  std::array<std::string, 16> repeaters;
};

struct ObjectSelection {
  ObjectHeader header;
  // The events (3) or card (2) request to put into the command ring.
  std::optional<Command> command;
};

// Selects `objects[row]` (row outside the list: as an empty list).
ObjectSelection SelectObject(const std::vector<ObjA>& objects, int row, MainView view, DateTime now,
                             PendingRequest* events, PendingRequest* card);

// "Снять с обслуживания": what TForm4 gave.
struct EndObslChoice {
  bool remarks = false;      // "Замечания есть"
  bool instruction = false;  // "Поставить на инструктаж"
  int hour = 0;
  int minute = 20;
  int second = 0;
  std::string remarks_text;  // Windows-1251
};

// Commands 10 and 11 for an object; nothing when its number is not a
// decimal integer.
std::optional<Command> EndObslCommand(const ObjA& object, const EndObslChoice& choice);
std::optional<Command> EndInstrCommand(const ObjA& object);

}  // namespace gate
