/*
 * Builds the two modal result dialogs with fixed pixel layouts on the panel colour, and reads
 * their answers back as Windows-1251 strings. TForm3::Ask sets the assignment text, clears the
 * result, runs the dialog and copies the result out only on OK. TForm4 wires its radio buttons and
 * remarks edit so that the OK button follows the technician's choice. Its Ask resets that choice
 * through Prepare before each run and leaves the remarks text in place.
 */
#include "techpad/ui/result_forms.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>

#include "platform/cp1251.h"
#include "techpad/ui/grid_model.h"

namespace gate {
namespace {

// Without auto-fill the Window colour set in the palette would not be painted behind the children.
void PaintPanel(QWidget* w) {
  QPalette palette = w->palette();
  palette.setColor(QPalette::Window, ToQColor(kPanel));
  w->setPalette(palette);
  w->setAutoFillBackground(true);
}

std::string ToAnsi(const QString& text) { return Utf8ToCp1251(text.toStdString()); }

}  // namespace

TForm3::TForm3(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Результат поручения"));
  setModal(true);
  setFixedSize(534, 101);
  PaintPanel(this);
  (new QLabel(QStringLiteral("Поручение"), this))->setGeometry(8, 8, 80, 20);
  assignment_edit_ = new QLineEdit(this);
  assignment_edit_->setReadOnly(true);
  assignment_edit_->setGeometry(90, 8, 436, 22);
  (new QLabel(QStringLiteral("Результат"), this))->setGeometry(8, 38, 80, 20);
  result_edit_ = new QLineEdit(this);
  result_edit_->setGeometry(90, 38, 436, 22);
  ok_button_ = new QPushButton(QStringLiteral("OK"), this);
  ok_button_->setGeometry(346, 70, 88, 25);
  // As the default button, OK is pressed by Enter while the result edit has the focus.
  ok_button_->setDefault(true);
  cancel_button_ = new QPushButton(QStringLiteral("Отмена"), this);
  cancel_button_->setGeometry(438, 70, 88, 25);
  connect(ok_button_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_button_, &QPushButton::clicked, this, &QDialog::reject);
}

// On Отмена or close it returns false and leaves *result untouched. The result edit is cleared on
// every call, so an earlier answer never carries over.
bool TForm3::Ask(const std::string& assignment, std::string* result) {
  assignment_edit_->setText(FromAnsi(assignment));
  result_edit_->clear();
  if (exec() != QDialog::Accepted) return false;
  *result = ToAnsi(result_edit_->text());
  return true;
}

void TForm3::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  result_edit_->setFocus();
}

TForm4::TForm4(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Результат обслуживания"));
  setModal(true);
  setFixedSize(538, 130);
  PaintPanel(this);
  remarks_yes_ = new QRadioButton(QStringLiteral("Замечания есть"), this);
  remarks_yes_->setGeometry(8, 8, 140, 20);
  remarks_no_ = new QRadioButton(QStringLiteral("Замечаний нет"), this);
  remarks_no_->setGeometry(160, 8, 140, 20);
  // The group makes the two radio buttons exclusive; it is also why Prepare must lift exclusivity
  // to uncheck both.
  auto* group = new QButtonGroup(this);
  group->addButton(remarks_yes_);
  group->addButton(remarks_no_);
  (new QLabel(QStringLiteral("Замечания"), this))->setGeometry(8, 36, 80, 20);
  remarks_edit_ = new QLineEdit(this);
  remarks_edit_->setGeometry(90, 36, 440, 22);
  instruction_box_ = new QCheckBox(QStringLiteral("Поставить на инструктаж"), this);
  instruction_box_->setGeometry(8, 68, 200, 20);
  time_edit_ = new QTimeEdit(this);
  time_edit_->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  time_edit_->setGeometry(210, 66, 90, 22);
  ok_button_ = new QPushButton(QStringLiteral("OK"), this);
  ok_button_->setGeometry(350, 98, 88, 25);
  cancel_button_ = new QPushButton(QStringLiteral("Отмена"), this);
  cancel_button_->setGeometry(442, 98, 88, 25);

  // "Замечания есть" enables OK only if remarks are already written, while "Замечаний нет" always
  // enables it.
  connect(remarks_yes_, &QRadioButton::clicked, this,
          [this] { ok_button_->setEnabled(!remarks_edit_->text().isEmpty()); });
  connect(remarks_no_, &QRadioButton::clicked, this, [this] { ok_button_->setEnabled(true); });
  connect(remarks_edit_, &QLineEdit::textChanged, this, [this](const QString& text) { RemarksChanged(text); });
  connect(ok_button_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_button_, &QPushButton::clicked, this, &QDialog::reject);
  Prepare();
}

// setChecked does not emit clicked. For example, typing "a" checks "Замечания есть" and enables
// OK; erasing it checks "Замечаний нет" but leaves OK disabled until that button is clicked.
void TForm4::RemarksChanged(const QString& text) {
  (text.isEmpty() ? remarks_no_ : remarks_yes_)->setChecked(true);
  ok_button_->setEnabled(!text.isEmpty());
}

void TForm4::Prepare() {
  // An exclusive group keeps one button checked; let go of both.
  QButtonGroup* group = remarks_yes_->group();
  group->setExclusive(false);
  remarks_yes_->setChecked(false);
  remarks_no_->setChecked(false);
  group->setExclusive(true);
  ok_button_->setEnabled(false);
  instruction_box_->setChecked(false);
  // Resets the time to 00:20:00 on every call, whatever was chosen last time.
  time_edit_->setTime(QTime(0, 20, 0));
}

// choice is filled only on OK. remarks_text is copied even when "Замечаний нет" is checked. For
// example, 00:20:00 gives hour 0, minute 20 and second 0.
bool TForm4::Ask(EndObslChoice* choice) {
  Prepare();
  if (exec() != QDialog::Accepted) return false;
  choice->remarks = remarks_yes_->isChecked();
  choice->instruction = instruction_box_->isChecked();
  const QTime t = time_edit_->time();
  choice->hour = t.hour();
  choice->minute = t.minute();
  choice->second = t.second();
  choice->remarks_text = ToAnsi(remarks_edit_->text());
  return true;
}

}  // namespace gate
