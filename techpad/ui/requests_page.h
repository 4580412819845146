#pragma once

// Pages "zay" (requests) and "poruch" (assignments) of the technician
// program: a grid over the list from the last result 5 or 6 above a detail
// panel with the selected item, its result edit, "Выполнено" and
// "Подтвердить получение".
//  - Each result replaces the list, and the selection runs again for the
//    grid's current row, which sets the buttons and the result edit.
//  - "Подтвердить получение" sends command 5 (8); "Выполнено" sends 6 with
//    the result edit's text (9 with the result typed into TForm3), or shows
//    "Заполните результат" when it is empty.
//  - `waiting()` says whether the toolbar label should be red.
// The rules live in the client core (work_lists.h). Window thread only.

#include <functional>
#include <string>
#include <vector>

#include <QWidget>

#include "platform/date_time.h"
#include "techpad/client/work_lists.h"

class QLineEdit;
class QPushButton;
class QTableView;

namespace gate {

class TAssignmentsModel;
class TForm3;
class TRequestsModel;

// "Заполните результат", modally.
void ShowFillInResult(QWidget* parent);

class TRequestsPage : public QWidget {
 public:
  explicit TRequestsPage(std::function<void(std::string)> put_command, QWidget* parent = nullptr);

  void ApplyRequests(const std::string& message);
  bool waiting() const { return RequestsWaiting(items_); }

  const std::vector<stru_zay>& items() const { return items_; }
  QTableView* grid() const { return grid_; }
  // n_abs, number, object, address, time, text.
  QLineEdit* detail_edit(int i) const { return details_[i]; }
  QLineEdit* result_edit() const { return result_edit_; }
  QPushButton* done_button() const { return done_button_; }
  QPushButton* confirm_button() const { return confirm_button_; }

 private:
  void SelectRow(int row);
  void DoneClick();
  void ConfirmClick();
  const stru_zay* Selected() const;

  const std::function<void(std::string)> put_command_;
  std::vector<stru_zay> items_;
  int current_row_ = 0;
  bool moving_row_ = false;
  TRequestsModel* model_ = nullptr;
  QTableView* grid_ = nullptr;
  QLineEdit* details_[6] = {};
  QLineEdit* result_edit_ = nullptr;
  QPushButton* done_button_ = nullptr;
  QPushButton* confirm_button_ = nullptr;
};

class TAssignmentsPage : public QWidget {
 public:
  TAssignmentsPage(std::function<void(std::string)> put_command, std::function<DateTime()> now, TForm3* form3,
                   QWidget* parent = nullptr);

  void ApplyAssignments(const std::string& message);
  bool waiting() const { return AssignmentsWaiting(items_); }

  const std::vector<stru_poruch>& items() const { return items_; }
  QTableView* grid() const { return grid_; }
  // n_abs, number, object, address, timen, deadline, zad.
  QLineEdit* detail_edit(int i) const { return details_[i]; }
  QLineEdit* result_edit() const { return result_edit_; }
  QPushButton* done_button() const { return done_button_; }
  QPushButton* confirm_button() const { return confirm_button_; }

 private:
  void SelectRow(int row);
  void DoneClick();
  void ConfirmClick();
  const stru_poruch* Selected() const;

  const std::function<void(std::string)> put_command_;
  TForm3* const form3_;
  std::vector<stru_poruch> items_;
  int current_row_ = 0;
  bool moving_row_ = false;
  TAssignmentsModel* model_ = nullptr;
  QTableView* grid_ = nullptr;
  QLineEdit* details_[7] = {};
  QLineEdit* result_edit_ = nullptr;
  QPushButton* done_button_ = nullptr;
  QPushButton* confirm_button_ = nullptr;
};

}  // namespace gate
