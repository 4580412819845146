/*
 * Provides the close-password dialog and its masked digit field. MaskedDigitsEdit keeps the typed
 * digits in a fixed array of places, with blank places stored as spaces, and shows only stars and
 * spaces, so the real text lives in places_ and not in the QLineEdit. Keyboard edits go through
 * keyPressEvent, which writes places_ and redraws through Show. TForm2 compares MaskedText with
 * the password when OK is pressed and ends with kOk, kRetry or kCancel for TForm1 to act on.
 */
#include "gatesvc/window/password_dialog.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace gate {

MaskedDigitsEdit::MaskedDigitsEdit(QWidget* parent) : QLineEdit(parent) {
  // Every place starts blank, and Show(0) gives the line one character per place from the start.
  places_.fill(QChar(' '));
  setMaxLength(kPlaces);
  setContextMenuPolicy(Qt::NoContextMenu);
  setAcceptDrops(false);
  Show(0);
}

QString MaskedDigitsEdit::MaskedText() const {
  QString text;
  for (QChar c : places_) text += c;
  return text;
}

void MaskedDigitsEdit::SetMaskedText(const QString& text) {
  for (int i = 0; i < kPlaces; ++i) {
    // Non-digit characters, and places past the text's end, become blanks, so places_ holds only
    // digits and spaces.
    places_[i] = i < text.size() && text[i].isDigit() ? text[i] : QChar(' ');
  }
  Show(0);
}

void MaskedDigitsEdit::BlankSelection() {
  const int start = selectionStart();
  // selectionStart is -1 without a selection; the max below keeps the loop from indexing before
  // place 0.
  const int end = start + static_cast<int>(selectedText().size());
  for (int i = std::max(start, 0); i < std::min(end, kPlaces); ++i) places_[i] = QChar(' ');
  Show(start);
}

void MaskedDigitsEdit::Show(int cursor) {
  QString shown;
  // Digits show as stars and blanks as spaces, so the shown text always has one character per
  // place.
  for (QChar c : places_) shown += c == QChar(' ') ? QChar(' ') : QChar('*');
  QLineEdit::setText(shown);
  // Setting the text moves the cursor, so it is put back here, clamped to 0..kPlaces.
  setCursorPosition(std::clamp(cursor, 0, kPlaces));
}

void MaskedDigitsEdit::keyPressEvent(QKeyEvent* event) {
  // The shown text is only stars; clipboard and undo work on places, not on
  // it, so they are not offered.
  if (event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Cut) ||
      event->matches(QKeySequence::Copy) || event->matches(QKeySequence::Undo) ||
      event->matches(QKeySequence::Redo)) {
    event->accept();
    return;
  }
  const QString text = event->text();
  // Only ASCII digits are taken; isDigit alone would also accept digits of other scripts.
  if (text.size() == 1 && text[0].isDigit() && text[0].unicode() < 128) {
    if (hasSelectedText()) BlankSelection();
    const int at = cursorPosition();
    if (at < kPlaces) {
      // Typing overwrites the place at the cursor instead of inserting, so the other digits keep
      // their places. With the cursor at kPlaces, the digit is dropped.
      places_[at] = text[0];
      Show(at + 1);
    }
    event->accept();
    return;
  }
  if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
    if (hasSelectedText()) {
      BlankSelection();
    } else if (event->key() == Qt::Key_Backspace && cursorPosition() > 0) {
      const int at = cursorPosition() - 1;
      places_[at] = QChar(' ');
      Show(at);
    } else if (event->key() == Qt::Key_Delete && cursorPosition() < kPlaces) {
      const int at = cursorPosition();
      places_[at] = QChar(' ');
      Show(at);
    }
    event->accept();
    return;
  }
  // Printable non-digits are swallowed so that QLineEdit cannot insert them into the shown text.
  if (!text.isEmpty() && text[0].isPrint()) {
    // Other characters do not fit a digit place.
    event->accept();
    return;
  }
  // Cursor movement, selection, Return and Escape.
  QLineEdit::keyPressEvent(event);
}

TForm2::TForm2(QString close_password, QWidget* parent)
    : QDialog(parent), close_password_(std::move(close_password)) {
  setWindowTitle(QStringLiteral("Закрытый доступ"));
  setModal(true);
  auto* prompt = new QLabel(QStringLiteral("Введите пароль для доступа"), this);
  mask_edit_ = new MaskedDigitsEdit(this);
  mask_edit_->setObjectName(QStringLiteral("MaskEdit1"));
  ok_button_ = new QPushButton(QStringLiteral("ОК"), this);
  ok_button_->setObjectName(QStringLiteral("Button2"));
  ok_button_->setDefault(true);
  cancel_button_ = new QPushButton(QStringLiteral("Отмена"), this);
  cancel_button_->setObjectName(QStringLiteral("SpeedButton1"));
  cancel_button_->setAutoDefault(false);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_button_);
  buttons->addWidget(cancel_button_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(prompt);
  layout->addWidget(mask_edit_);
  layout->addLayout(buttons);

  connect(ok_button_, &QPushButton::clicked, this, [this] { Button2Click(); });
  connect(cancel_button_, &QPushButton::clicked, this, [this] { SpeedButton1Click(); });
}

// The whole places text, spaces included, must equal the password to give kOk; anything else gives
// kRetry, which TForm1 reports.
void TForm2::Button2Click() { done(mask_edit_->MaskedText() == close_password_ ? kOk : kRetry); }

void TForm2::SpeedButton1Click() { done(kCancel); }

void TForm2::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Centres the dialog on its own screen, or on the primary screen when it has none yet.
  if (const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
  // The text typed last time is still there, selected.
  mask_edit_->selectAll();
  // Focus goes to the field so that typing reaches it at once.
  mask_edit_->setFocus();
  mask_edit_->update();
}

}  // namespace gate
