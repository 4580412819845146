#pragma once

// `TForm2`: the close-password dialog of the main window, "Закрытый доступ".
// Modal, centred on the screen. `MaskEdit1` is a masked edit of five digit
// places: a place left unfilled is a blank and blanks stay part of the text,
// so four digits give a five-character text ending in a blank. Digits show
// as "*". "ОК" (`Button2`) ends the dialog with OK when the text equals the
// close password and with retry otherwise; "Отмена" (`SpeedButton1`), Escape
// and the window frame end it with cancel. The dialog is created once and
// keeps the last text, selected and focused when it is shown again.
// Window thread only.

#include <array>

#include <QDialog>
#include <QLineEdit>
#include <QString>

class QPushButton;

namespace gate {

// Five digit places edited in place: a digit fills the place at the cursor,
// Backspace and Delete blank a place, typing over a selection blanks the
// selected places first.
class MaskedDigitsEdit : public QLineEdit {
 public:
  static constexpr int kPlaces = 5;

  explicit MaskedDigitsEdit(QWidget* parent = nullptr);

  // The five places, unfilled ones as blanks.
  QString MaskedText() const;
  void SetMaskedText(const QString& text);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void BlankSelection();
  void Show(int cursor);

  std::array<QChar, kPlaces> places_;
};

class TForm2 : public QDialog {
 public:
  // QDialog::Accepted is OK and QDialog::Rejected cancel.
  enum Result { kCancel = QDialog::Rejected, kOk = QDialog::Accepted, kRetry = 2 };

  explicit TForm2(QString close_password, QWidget* parent = nullptr);

  MaskedDigitsEdit* MaskEdit1() const { return mask_edit_; }
  QPushButton* Button2() const { return ok_button_; }
  QPushButton* SpeedButton1() const { return cancel_button_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Button2Click();
  void SpeedButton1Click();

  const QString close_password_;
  MaskedDigitsEdit* mask_edit_;
  QPushButton* ok_button_;
  QPushButton* cancel_button_;
};

}  // namespace gate
