/*
 * Builds and drives two pages that each show a work list in a grid above a detail panel: the
 * requests page and the assignments page. Each Apply method parses a result message, replaces the
 * page's list, reloads the model, clamps the kept row and moves the grid there, then runs
 * SelectRow. SelectRow fills the detail edits and sets the buttons and the result edit from the
 * client core's button rules. The grid's current-row signal also runs SelectRow, except while
 * moving_row_ is set during a reload. The two buttons turn the selected item's n_abs, and for
 * "Выполнено" a result text, into a command string passed to put_command.
 */
#include "techpad/ui/requests_page.h"

#include <algorithm>

#include <QFrame>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "platform/cp1251.h"
#include "techpad/client/messages.h"
#include "techpad/ui/grid_view.h"
#include "techpad/ui/result_forms.h"
#include "techpad/ui/work_list_models.h"

namespace gate {
namespace {

// Fixed panel height: the last row, the buttons at y 128 and 26 high, ends at 154, inside the 160
// pixels.
constexpr int kDetailHeight = 160;

// One read-only detail edit: the caption is UTF-8. The label sits at (x, y) and is 16 high; the
// edit sits 16 pixels below it and is 21 high.
struct DetailField {
  const char* caption;
  int x, y, width;
};

// Builds the page: the grid over `model` above the detail panel; the
// panel's read-only edits at `fields`, then the result edit and the two
// buttons. Answers the panel.
QFrame* BuildPage(QWidget* page, QTableView* grid, const DetailField* fields, int count, QLineEdit** edits,
                  QLineEdit** result_edit, QPushButton** done, QPushButton** confirm) {
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // Stretch 1 gives the grid all the height that the fixed-height panel leaves.
  layout->addWidget(grid, 1);
  auto* panel = new QFrame;
  panel->setFixedHeight(kDetailHeight);
  QPalette palette = panel->palette();
  palette.setColor(QPalette::Window, ToQColor(kPanel));
  panel->setPalette(palette);
  panel->setAutoFillBackground(true);
  // The page gets the panel's colour as well, so any area that neither child covers is painted the
  // same.
  page->setPalette(palette);
  page->setAutoFillBackground(true);
  // For example, "Заявка" at y 44 puts its label at 44–60 and its edit at 60–81, just above the
  // result label at 84. The result edit and both buttons start disabled until SelectRow sets them.
  for (int i = 0; i < count; ++i) {
    const DetailField& f = fields[i];
    (new QLabel(QString::fromUtf8(f.caption), panel))->setGeometry(f.x, f.y, f.width, 16);
    edits[i] = new QLineEdit(panel);
    edits[i]->setReadOnly(true);
    edits[i]->setGeometry(f.x, f.y + 16, f.width, 21);
  }
  (new QLabel(QStringLiteral("Результат"), panel))->setGeometry(8, 84, 120, 16);
  *result_edit = new QLineEdit(panel);
  (*result_edit)->setGeometry(8, 100, 984, 21);
  (*result_edit)->setEnabled(false);
  *done = new QPushButton(QStringLiteral("Выполнено"), panel);
  (*done)->setGeometry(8, 128, 150, 26);
  (*done)->setEnabled(false);
  *confirm = new QPushButton(QStringLiteral("Подтвердить получение"), panel);
  (*confirm)->setGeometry(812, 128, 180, 26);
  (*confirm)->setEnabled(false);
  layout->addWidget(panel);
  return panel;
}

// Applies the enable states from RequestButtons or AssignmentButtons. The result edit shows rez
// through FromAnsi only when show_rez is set, and is cleared otherwise.
void ShowButtons(const ItemButtons& b, const std::string& rez, QLineEdit* result_edit, QPushButton* done,
                 QPushButton* confirm) {
  confirm->setEnabled(b.confirm_enabled);
  done->setEnabled(b.done_enabled);
  result_edit->setEnabled(b.result_enabled);
  result_edit->setText(b.show_rez ? FromAnsi(rez) : QString());
}

// The edit's text as UTF-8, converted to Windows-1251 bytes for the command builders.
std::string ResultText(const QString& text) { return Utf8ToCp1251(text.toStdString()); }

// Keeps the old row if the new list still has it. For example, row 7 with 5 items received becomes
// row 4. moving_row_ stays set during the move, so the currentRowChanged handler skips SelectRow,
// and the caller runs it once afterwards.
template <typename Model>
void AfterReload(QTableView* grid, Model* model, int* current_row, bool* moving_row) {
  *current_row = std::clamp(*current_row, 0, model->rowCount() - 1);
  *moving_row = true;
  SetCurrentRow(grid, *current_row);
  *moving_row = false;
}

}  // namespace

// exec() blocks until the box is closed.
void ShowFillInResult(QWidget* parent) {
  QMessageBox box(QMessageBox::Information, QStringLiteral("ЗТР Марво 8 - Мобильный техник"),
                  QStringLiteral("Заполните результат"), QMessageBox::Ok, parent);
  box.setObjectName(QStringLiteral("FillInResult"));
  box.exec();
}

TRequestsPage::TRequestsPage(std::function<void(std::string)> put_command, QWidget* parent)
    : QWidget(parent), put_command_(std::move(put_command)) {
  setObjectName(QStringLiteral("zay"));
  model_ = new TRequestsModel(&items_, this);
  // Six widths, one for each header of TRequestsModel.
  grid_ = MakeGrid(model_, {18, 63, 245, 295, 134, 219});
  static const DetailField kFields[] = {
      {"Номер заявки", 8, 4, 100},         {"Номер объекта", 116, 4, 100},
      {"Наименование объекта", 224, 4, 330}, {"Адрес объекта", 562, 4, 430},
      {"Назначенное время", 8, 44, 160},   {"Заявка", 176, 44, 816},
  };
  // The count must equal both the table's length and the size of details_ (6), because BuildPage
  // writes one edit for each field into details_.
  BuildPage(this, grid_, kFields, 6, details_, &result_edit_, &done_button_, &confirm_button_);
  // Changes made by AfterReload are ignored through moving_row_, and so are invalid indexes, when
  // the grid has no current row.
  connect(grid_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            if (!moving_row_ && current.isValid()) SelectRow(current.row());
          });
  connect(done_button_, &QPushButton::clicked, this, [this] { DoneClick(); });
  connect(confirm_button_, &QPushButton::clicked, this, [this] { ConfirmClick(); });
}

// Null when current_row_ is outside the list, for example whenever the list is empty. The pointer
// is only good until the next ApplyRequests replaces items_.
const stru_zay* TRequestsPage::Selected() const {
  if (current_row_ < 0 || static_cast<size_t>(current_row_) >= items_.size()) return nullptr;
  return &items_[static_cast<size_t>(current_row_)];
}

// A message that fails to parse leaves the list, the grid and the panel as they were. SelectRow is
// called explicitly because the signal was held back, and the row number may stay the same while
// the item under it changes.
void TRequestsPage::ApplyRequests(const std::string& message) {
  std::vector<TechZayavka> received;
  if (!ReadRequestListResult(message, &received)) return;
  items_ = RequestsFromResult(received);
  model_->Reload();
  AfterReload(grid_, model_, &current_row_, &moving_row_);
  SelectRow(current_row_);
}

// The row is stored even when it is out of range. Selected then gives null, which clears every
// detail edit and passes null to RequestButtons.
void TRequestsPage::SelectRow(int row) {
  current_row_ = row;
  const stru_zay* z = Selected();
  ShowButtons(RequestButtons(z), z ? z->rez : std::string(), result_edit_, done_button_, confirm_button_);
  if (!z) {
    for (QLineEdit* e : details_) e->clear();
    return;
  }
  // The order follows kFields: n_abs, number, object, address, time, text.
  details_[0]->setText(QString::number(z->n_abs));
  details_[1]->setText(QString::number(z->number));
  details_[2]->setText(FromAnsi(z->object));
  details_[3]->setText(FromAnsi(z->address));
  details_[4]->setText(FromAnsi(FormatDateTime(z->time)));
  details_[5]->setText(FromAnsi(z->text));
}

// With nothing selected, nothing is sent.
void TRequestsPage::ConfirmClick() {
  if (const stru_zay* z = Selected()) put_command_(WriteCommand(RequestConfirmCommand(z->n_abs)));
}

// When RequestDoneCommand gives no command, the technician is asked to fill in the result and
// nothing is sent.
void TRequestsPage::DoneClick() {
  const stru_zay* z = Selected();
  if (!z) return;
  const auto c = RequestDoneCommand(z->n_abs, ResultText(result_edit_->text()));
  if (!c) {
    ShowFillInResult(this);
    return;
  }
  put_command_(WriteCommand(*c));
}

// now goes to the model, which uses it to colour rows. form3 may be null, in which case
// "Выполнено" does nothing.
TAssignmentsPage::TAssignmentsPage(std::function<void(std::string)> put_command, std::function<DateTime()> now,
                                   TForm3* form3, QWidget* parent)
    : QWidget(parent), put_command_(std::move(put_command)), form3_(form3) {
  setObjectName(QStringLiteral("poruch"));
  model_ = new TAssignmentsModel(&items_, std::move(now), this);
  grid_ = MakeGrid(model_, {18, 63, 245, 295, 134, 219});
  static const DetailField kFields[] = {
      {"Номер поручения", 8, 4, 100},       {"Номер объекта", 116, 4, 100},
      {"Наименование объекта", 224, 4, 330}, {"Адрес объекта", 562, 4, 430},
      {"Назначенное время", 8, 44, 140},    {"Предельное время", 156, 44, 140},
      {"Поручение", 304, 44, 688},
  };
  // Seven fields, matching details_[7].
  BuildPage(this, grid_, kFields, 7, details_, &result_edit_, &done_button_, &confirm_button_);
  // The result is typed into TForm3; the page only shows it.
  result_edit_->setReadOnly(true);
  connect(grid_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            if (!moving_row_ && current.isValid()) SelectRow(current.row());
          });
  connect(done_button_, &QPushButton::clicked, this, [this] { DoneClick(); });
  connect(confirm_button_, &QPushButton::clicked, this, [this] { ConfirmClick(); });
}

const stru_poruch* TAssignmentsPage::Selected() const {
  if (current_row_ < 0 || static_cast<size_t>(current_row_) >= items_.size()) return nullptr;
  return &items_[static_cast<size_t>(current_row_)];
}

// Parsing happens in two steps: the reply text is taken from the message, and then it is read into
// the list of assignments. A failure in the first step changes nothing.
void TAssignmentsPage::ApplyAssignments(const std::string& message) {
  std::string reply;
  if (!ReadAssignmentListResult(message, &reply)) return;
  items_ = ReadPoruchList(reply);
  model_->Reload();
  AfterReload(grid_, model_, &current_row_, &moving_row_);
  SelectRow(current_row_);
}

// Here details_[4] shows timen through AssignedTimeText and details_[5] shows time through
// FormatDateTime, whereas the grid formats both through AssignedTimeText.
void TAssignmentsPage::SelectRow(int row) {
  current_row_ = row;
  const stru_poruch* p = Selected();
  ShowButtons(AssignmentButtons(p), p ? p->rez : std::string(), result_edit_, done_button_, confirm_button_);
  if (!p) {
    for (QLineEdit* e : details_) e->clear();
    return;
  }
  details_[0]->setText(QString::number(p->n_abs));
  details_[1]->setText(QString::number(p->number));
  details_[2]->setText(FromAnsi(p->object));
  details_[3]->setText(FromAnsi(p->address));
  details_[4]->setText(FromAnsi(AssignedTimeText(p->timen)));
  details_[5]->setText(FromAnsi(FormatDateTime(p->time)));
  details_[6]->setText(FromAnsi(p->zad));
}

void TAssignmentsPage::ConfirmClick() {
  if (const stru_poruch* p = Selected()) put_command_(WriteCommand(AssignmentConfirmCommand(p->n_abs)));
}

// The dialog gets the assignment text from its detail edit, converted back to Windows-1251.
void TAssignmentsPage::DoneClick() {
  const stru_poruch* p = Selected();
  if (!p || !form3_) return;
  // The list may be replaced while the dialog is open: the command is for
  // the assignment shown when the button was pressed.
  const int32_t n_abs = p->n_abs;
  std::string result;
  // Отмена or closing the dialog sends nothing.
  if (!form3_->Ask(Utf8ToCp1251(details_[6]->text().toStdString()), &result)) return;
  // The result is checked only after the dialog closes, so an empty answer given with OK still
  // ends in "Заполните результат".
  const auto c = AssignmentDoneCommand(n_abs, result);
  if (!c) {
    ShowFillInResult(this);
    return;
  }
  put_command_(WriteCommand(*c));
}

}  // namespace gate
