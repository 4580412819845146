#pragma once

// Page "main" of the technician program: the objects under the technician's
// maintenance at the left, the header of the selected object (number, name,
// address, remaining time, version, the repeater row) with the buttons
// "Снять с обслуживания" and "Снять с инструктажа", and an inner notebook
// with the events grid ("soob"), the maintenance card grid ("to1") and two
// empty pages ("zam", "zay").
//  - Results 1, 3 and 4 are applied here; the object list is merged, and the
//    selection runs again for the grid's current row after every list.
//  - Selecting an object shows its header and, on the events or card page,
//    asks for its events or card, paced by the pending flags.
//  - The end buttons open TForm4 (maintenance) or send at once
//    (instruction); commands go through `put_command` only.
// The rules live in the client core (object_list.h, object_selection.h);
// this class wires them to the widgets. Window thread only.

#include <functional>
#include <string>
#include <vector>

#include <QWidget>

#include "platform/date_time.h"
#include "techpad/client/object_list.h"
#include "techpad/client/object_selection.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTableView;

namespace gate {

class TCardModel;
class TEventsModel;
class TForm4;
class TObjectsModel;

class TMainPage : public QWidget {
 public:
  struct Hooks {
    std::function<void(std::string)> put_command;
    std::function<DateTime()> now;
    // Which toolbar button is down.
    std::function<MainView()> view;
    TForm4* form4 = nullptr;
  };

  static constexpr int kHeaderHigh = 112;
  static constexpr int kHeaderLow = 56;

  explicit TMainPage(Hooks hooks, QWidget* parent = nullptr);

  QStackedWidget* inner_pages() const { return inner_pages_; }

  void ApplyObjects(const std::string& message);
  void ApplyCard(const std::string& message);
  void ApplyEvents(const std::string& message);

  const std::vector<ObjA>& objects() const { return objects_; }
  bool events_pending() const { return events_pending_.pending(); }
  bool card_pending() const { return card_pending_.pending(); }
  QTableView* objects_grid() const { return objects_grid_; }
  QTableView* events_grid() const { return events_grid_; }
  QTableView* card_grid() const { return card_grid_; }
  TEventsModel* events_model() const { return events_model_; }
  QFrame* header() const { return header_; }
  QLabel* number_label() const { return number_value_; }
  QLabel* name_label() const { return name_value_; }
  QLabel* address_label() const { return address_value_; }
  QLabel* time_label() const { return time_value_; }
  QLabel* version_label() const { return version_value_; }
  QLineEdit* repeater_edit(int i) const { return repeater_edits_[i]; }
  QPushButton* end_obsl_button() const { return end_obsl_button_; }
  QPushButton* end_instr_button() const { return end_instr_button_; }

 private:
  QWidget* BuildHeader();
  // The object selection for the grid's row `row`.
  void SelectRow(int row);
  void EndObslClick();
  void EndInstrClick();
  const ObjA* Selected() const;

  Hooks hooks_;
  std::vector<ObjA> objects_;
  PendingRequest events_pending_;
  PendingRequest card_pending_;
  int current_row_ = 0;
  // Set while the page itself moves the current row.
  bool moving_row_ = false;

  TObjectsModel* objects_model_ = nullptr;
  TEventsModel* events_model_ = nullptr;
  TCardModel* card_model_ = nullptr;
  QTableView* objects_grid_ = nullptr;
  QTableView* events_grid_ = nullptr;
  QTableView* card_grid_ = nullptr;
  QStackedWidget* inner_pages_ = nullptr;
  QFrame* header_ = nullptr;
  QLabel* number_value_ = nullptr;
  QLabel* name_value_ = nullptr;
  QLabel* address_value_ = nullptr;
  QLabel* time_value_ = nullptr;
  QLabel* version_caption_ = nullptr;
  QLabel* version_value_ = nullptr;
  QWidget* repeater_row_ = nullptr;
  QLineEdit* repeater_edits_[16] = {};
  QPushButton* end_obsl_button_ = nullptr;
  QPushButton* end_instr_button_ = nullptr;
};

}  // namespace gate
