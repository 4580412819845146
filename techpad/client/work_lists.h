#pragma once

// The technician's requests (page "zay", result 5) and assignments (page
// "poruch", result 6) as the window holds them, and the rules of their pages:
// which buttons a selected item enables, what its result edit shows, the
// colour of its grid row, and whether the toolbar label turns red.
//
// An item's life as the pages see it, driven by the lists the service sends:
//   new       request sttech 0 / assignment poluch 0: red, "Подтвердить
//             получение" enabled;
//   received  request bit 0 set, bit 1 clear / poluch set, rez empty:
//             "Выполнено" and the result edit enabled;
//   done      request bits 0 and 1 / poluch set, rez filled: both buttons
//             disabled, the result shown.
// Texts are Windows-1251 bytes. Pure functions over plain data; the window's
// thread alone calls them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/tech_protocol.h"
#include "platform/date_time.h"
#include "techpad/client/grid_colours.h"
#include "techpad/client/messages.h"

namespace gate {

struct stru_zay {
  int32_t n_abs = 0;  // sent back in commands 5 and 6
  int32_t number = 0;
  std::string object;
  std::string address;
  DateTime time = 0;  // assigned time
  std::string text;
  uint8_t sttech = 0;  // bit 0: receipt confirmed; bit 1: done
  std::string rez;
};

struct stru_poruch {
  int32_t n_abs = 0;  // sent back in commands 8 and 9
  int32_t number = 0;
  std::string object;
  std::string address;
  DateTime time = 0;  // deadline; 0: not set
  std::string zad;
  DateTime timen = 0;   // assigned time; 0: not set
  DateTime poluch = 0;  // receipt confirmed; 0: not yet
  std::string rez;      // empty: not done
  DateTime trez = 0;
};

// The requests of result 5. A time that cannot be read as a date and time
// becomes 0 and the list goes on.
std::vector<stru_zay> RequestsFromResult(const std::vector<TechZayavka>& received);

// The assignments of result 6: the reply's objects taken off one by one;
// numbers and times that cannot be read become 0.
std::vector<stru_poruch> ReadPoruchList(std::string_view reply);

// The state of a page's buttons and result edit for the selected item.
struct ItemButtons {
  bool confirm_enabled = false;  // "Подтвердить получение"
  bool done_enabled = false;     // "Выполнено"
  bool result_enabled = false;   // the result edit
  // The result edit shows rez (done) or is emptied.
  bool show_rez = false;
};
// `item` null: the list is empty.
ItemButtons RequestButtons(const stru_zay* item);
ItemButtons AssignmentButtons(const stru_poruch* item);

// Grid text colours: a request is red until its receipt is confirmed; an
// assignment is red while unconfirmed, or while it has no result and `now`
// is past its deadline (a deadline of 0 counts as passed).
TColor RequestTextColour(const stru_zay& item);
TColor AssignmentTextColour(const stru_poruch& item, DateTime now);

// The toolbar labels "Заявки" and "Поручения": red while a request has
// sttech 0, or an assignment poluch 0.
bool RequestsWaiting(const std::vector<stru_zay>& items);
bool AssignmentsWaiting(const std::vector<stru_poruch>& items);

// A date-time in the general format; an unset (0) assigned time is "Не
// назначено". Windows-1251.
std::string AssignedTimeText(DateTime t);

// "Выполнено": the result as sent (its first 255 bytes); nothing when it is
// empty, and the page shows "Заполните результат" instead.
std::optional<Command> RequestDoneCommand(int32_t n_abs, std::string_view result);
std::optional<Command> AssignmentDoneCommand(int32_t n_abs, std::string_view result);
// "Подтвердить получение".
Command RequestConfirmCommand(int32_t n_abs);
Command AssignmentConfirmCommand(int32_t n_abs);

}  // namespace gate
