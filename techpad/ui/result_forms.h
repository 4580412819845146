#pragma once

// The two modal dialogs of the technician program, created by the main
// window after itself:
//  - `TForm3` "Результат поручения" (534 x 101): the assignment's text and an
//    edit for its result, which has the focus when the dialog shows; OK and
//    "Отмена".
//  - `TForm4` "Результат обслуживания" (538 x 130): "Замечания есть" /
//    "Замечаний нет", the remarks, "Поставить на инструктаж" with a time. OK
//    is enabled only once the technician has said whether there are remarks,
//    and with "Замечания есть" only while remarks are written; typing
//    remarks chooses "Замечания есть", clearing them "Замечаний нет". The
//    remarks stay from one use to the next.
// Window thread only.

#include <string>

#include <QDialog>

#include "techpad/client/object_selection.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimeEdit;

namespace gate {

class TForm3 : public QDialog {
 public:
  explicit TForm3(QWidget* parent = nullptr);

  // Shows `assignment` with an empty result, modally; the result typed
  // (Windows-1251) when closed with OK.
  bool Ask(const std::string& assignment, std::string* result);

  QLineEdit* assignment_edit() const { return assignment_edit_; }
  QLineEdit* result_edit() const { return result_edit_; }
  QPushButton* ok_button() const { return ok_button_; }
  QPushButton* cancel_button() const { return cancel_button_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLineEdit* assignment_edit_ = nullptr;
  QLineEdit* result_edit_ = nullptr;
  QPushButton* ok_button_ = nullptr;
  QPushButton* cancel_button_ = nullptr;
};

class TForm4 : public QDialog {
 public:
  explicit TForm4(QWidget* parent = nullptr);

  // Both radio buttons unchecked, OK disabled, no instruction, time
  // 00:20:00; the remarks as they were.
  void Prepare();
  // Prepare, then modally; the technician's choice when closed with OK.
  bool Ask(EndObslChoice* choice);

  QRadioButton* remarks_yes() const { return remarks_yes_; }
  QRadioButton* remarks_no() const { return remarks_no_; }
  QLineEdit* remarks_edit() const { return remarks_edit_; }
  QCheckBox* instruction_box() const { return instruction_box_; }
  QTimeEdit* time_edit() const { return time_edit_; }
  QPushButton* ok_button() const { return ok_button_; }
  QPushButton* cancel_button() const { return cancel_button_; }

 private:
  void RemarksChanged(const QString& text);

  QRadioButton* remarks_yes_ = nullptr;
  QRadioButton* remarks_no_ = nullptr;
  QLineEdit* remarks_edit_ = nullptr;
  QCheckBox* instruction_box_ = nullptr;
  QTimeEdit* time_edit_ = nullptr;
  QPushButton* ok_button_ = nullptr;
  QPushButton* cancel_button_ = nullptr;
};

}  // namespace gate
