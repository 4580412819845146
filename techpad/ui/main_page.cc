/*
 * Builds the main page: the objects grid on the left and, on the right, the selected object's
 * header above a stack of inner pages holding its events grid and maintenance-card grid. Service
 * results come in through ApplyObjects, ApplyEvents and ApplyCard, which update objects_ and the
 * models. SelectRow alone fills the header, enables the two end buttons, may send a command
 * through hooks_ and points both models at the selected object. The models hold pointers into
 * objects_, so any change that moves its items must detach them before the reload.
 */
#include "techpad/ui/main_page.h"

#include <algorithm>

#include <QFrame>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

#include "techpad/client/messages.h"
#include "techpad/ui/grid_view.h"
#include "techpad/ui/object_models.h"
#include "techpad/ui/result_forms.h"

namespace gate {
namespace {

QWidget* NamedPage(const char* name) {
  auto* page = new QWidget;
  page->setObjectName(QString::fromLatin1(name));
  return page;
}

// A layout without margins lets the grid fill its stacked page.
QWidget* PageWith(const char* name, QWidget* content) {
  QWidget* page = NamedPage(name);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content);
  return page;
}

}  // namespace

TMainPage::TMainPage(Hooks hooks, QWidget* parent) : QWidget(parent), hooks_(std::move(hooks)) {
  setObjectName(QStringLiteral("main"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  // The model reads objects_ through this pointer, so it sees merges without copying.
  objects_model_ = new TObjectsModel(&objects_, this);
  objects_grid_ = MakeGrid(objects_model_, {18, 46, 234});
  objects_grid_->setObjectName(QStringLiteral("objects"));
  // The column widths add up to 298 pixels, wider than this fixed 224, and with the horizontal
  // scroll bar off the name column is cut at the grid's edge.
  objects_grid_->setFixedWidth(224);
  row->addWidget(objects_grid_);
  connect(objects_grid_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            // An invalid index carries no row to select.
            if (moving_row_ || !current.isValid()) return;
            SelectRow(current.row());
          });

  auto* right = new QVBoxLayout;
  right->setContentsMargins(0, 0, 0, 0);
  right->setSpacing(0);
  right->addWidget(BuildHeader());
  events_model_ = new TEventsModel(this);
  events_grid_ = MakeGrid(events_model_, {18, 63, 245, 295});
  card_model_ = new TCardModel(this);
  card_grid_ = MakeGrid(card_model_, {17, 40, 187, 209, 32, 31});
  // The order of the stack fixes each page's index: soob 0, to1 1, zam 2, zay 3; the last two
  // pages are empty.
  inner_pages_ = new QStackedWidget;
  inner_pages_->addWidget(PageWith("soob", events_grid_));
  inner_pages_->addWidget(PageWith("to1", card_grid_));
  inner_pages_->addWidget(NamedPage("zam"));
  inner_pages_->addWidget(NamedPage("zay"));
  right->addWidget(inner_pages_, 1);
  row->addLayout(right, 1);
  // Row 0 exists even with no objects, because the model always reports the filler row.
  SetCurrentRow(objects_grid_, 0);
  SelectRow(0);
}

QWidget* TMainPage::BuildHeader() {
  header_ = new QFrame;
  header_->setObjectName(QStringLiteral("header"));
  // Starts low; SelectRow switches to kHeaderHigh for an object whose repeaters are shown.
  header_->setFixedHeight(kHeaderLow);
  QPalette palette = header_->palette();
  palette.setColor(QPalette::Window, ToQColor(kPanel));
  header_->setPalette(palette);
  header_->setAutoFillBackground(true);

  QFont regular(QStringLiteral("Times New Roman"));
  regular.setPixelSize(13);
  QFont bold = regular;
  bold.setBold(true);
  // Captions and values are placed by absolute geometry on header_, each 16 pixels high.
  const auto caption = [&](const QString& text, int x, int y, int w) {
    auto* label = new QLabel(text, header_);
    label->setFont(regular);
    label->setGeometry(x, y, w, 16);
    return label;
  };
  const auto value = [&](int x, int y, int w) {
    auto* label = new QLabel(header_);
    label->setFont(bold);
    label->setGeometry(x, y, w, 16);
    return label;
  };
  caption(QStringLiteral("Номер"), 8, 3, 110);
  number_value_ = value(120, 3, 120);
  caption(QStringLiteral("Оставшееся время"), 300, 3, 130);
  time_value_ = value(432, 3, 140);
  caption(QStringLiteral("Наименование"), 8, 20, 110);
  name_value_ = value(120, 20, 460);
  caption(QStringLiteral("Адрес"), 8, 37, 110);
  address_value_ = value(120, 37, 460);
  version_caption_ = caption(QStringLiteral("Версия"), 8, 56, 110);
  version_value_ = value(120, 56, 200);

  repeater_row_ = new QWidget(header_);
  repeater_row_->setGeometry(0, 74, 580, 36);
  auto* retr = new QLabel(QStringLiteral("Ретр."), repeater_row_);
  retr->setFont(regular);
  retr->setGeometry(8, 18, 40, 16);
  // Eight repeater columns, 66 pixels apart from x 50: the last starts at 512, and its narrow edit
  // ends at 512 + 43 + 22 = 577, inside the row's 580.
  for (int i = 0; i < 8; ++i) {
    const int x = 50 + i * 66;
    auto* number = new QLabel(QString::number(i + 1), repeater_row_);
    number->setFont(regular);
    number->setAlignment(Qt::AlignCenter);
    number->setGeometry(x, 0, 65, 16);
    auto* wide = new QLineEdit(repeater_row_);
    wide->setReadOnly(true);
    wide->setGeometry(x, 16, 42, 20);
    auto* narrow = new QLineEdit(repeater_row_);
    narrow->setReadOnly(true);
    narrow->setGeometry(x + 43, 16, 22, 20);
    // Edits are stored in pairs: index 2i is repeater i+1's wide field and 2i+1 its narrow one;
    // SelectRow fills all 16 in that order.
    repeater_edits_[2 * i] = wide;
    repeater_edits_[2 * i + 1] = narrow;
  }
  version_caption_->hide();
  version_value_->hide();
  repeater_row_->hide();

  end_obsl_button_ = new QPushButton(QStringLiteral("Снять с обслуживания"), header_);
  end_obsl_button_->setGeometry(590, 4, 170, 24);
  // Stays disabled until SelectRow finds an object that allows it.
  end_obsl_button_->setEnabled(false);
  connect(end_obsl_button_, &QPushButton::clicked, this, [this] { EndObslClick(); });
  end_instr_button_ = new QPushButton(QStringLiteral("Снять с инструктажа"), header_);
  end_instr_button_->setGeometry(590, 30, 170, 24);
  end_instr_button_->setEnabled(false);
  connect(end_instr_button_, &QPushButton::clicked, this, [this] { EndInstrClick(); });
  return header_;
}

const ObjA* TMainPage::Selected() const {
  // current_row_ may be the filler row or lie past a shrunken list; both give null.
  if (current_row_ < 0 || static_cast<size_t>(current_row_) >= objects_.size()) return nullptr;
  return &objects_[static_cast<size_t>(current_row_)];
}

void TMainPage::SelectRow(int row) {
  current_row_ = row;
  // SelectObject works out the header and an optional command, and is handed the events and card
  // pending trackers to update.
  const ObjectSelection s =
      SelectObject(objects_, row, hooks_.view(), hooks_.now(), &events_pending_, &card_pending_);
  const ObjectHeader& h = s.header;
  // With no object, the labels are cleared, the buttons disabled and the models detached, and no
  // command is sent.
  if (h.empty) {
    for (QLabel* l : {number_value_, name_value_, time_value_, address_value_}) l->clear();
    end_obsl_button_->setEnabled(false);
    end_instr_button_->setEnabled(false);
    events_model_->SetObject(nullptr);
    card_model_->SetObject(nullptr);
    return;
  }
  number_value_->setText(FromAnsi(h.number));
  name_value_->setText(FromAnsi(h.name));
  time_value_->setText(FromAnsi(h.time_o));
  address_value_->setText(FromAnsi(h.address));
  version_value_->setText(FromAnsi(h.version));
  end_obsl_button_->setEnabled(h.end_obsl_enabled);
  end_instr_button_->setEnabled(h.end_instr_enabled);
  // Height and visibility change together, so the repeater row is shown only in the high header.
  header_->setFixedHeight(h.repeaters_shown ? kHeaderHigh : kHeaderLow);
  version_caption_->setVisible(h.repeaters_shown);
  version_value_->setVisible(h.repeaters_shown);
  repeater_row_->setVisible(h.repeaters_shown);
  if (h.repeaters_shown) {
    for (int i = 0; i < 16; ++i) repeater_edits_[i]->setText(FromAnsi(h.repeaters[static_cast<size_t>(i)]));
  }
  if (s.command) hooks_.put_command(WriteCommand(*s.command));
  events_model_->SetObject(Selected());
  card_model_->SetObject(Selected());
}

void TMainPage::ApplyObjects(const std::string& message) {
  std::vector<TechObject> received;
  if (!ReadObjectListResult(message, &received)) return;
  const bool rows_changed = MergeObjectList(&objects_, received);
  if (rows_changed) {
    // The objects moved: the grids let go of the old ones first.
    events_model_->SetObject(nullptr);
    card_model_->SetObject(nullptr);
    objects_model_->Reload();
  }
  // Keeps the old row if it still exists: with current_row_ 5 and a list shrunk to 3 items, row 2
  // is chosen; an empty list gives the filler row 0.
  const int row = std::clamp(current_row_, 0, objects_model_->rowCount() - 1);
  // The flag stops the grid's signal from selecting as well, so SelectRow runs once, after the row
  // is set.
  moving_row_ = true;
  SetCurrentRow(objects_grid_, row);
  moving_row_ = false;
  // Runs even when the row is unchanged, so the header shows the merged list's fresh values.
  SelectRow(row);
}

void TMainPage::ApplyEvents(const std::string& message) {
  std::string number;
  TechEventsReply reply;
  if (!ReadEventsResult(message, &number, &reply)) return;
  // Replies name the object by number, not by row: a reply for an object no longer listed is
  // dropped, but the pending tracker is still marked answered.
  const int at = FindObjectByNumber(objects_, number);
  if (at >= 0) {
    ObjA& o = objects_[static_cast<size_t>(at)];
    ApplyEventsHeader(&o, reply);
    events_model_->Append(&o, NewEvents(o, reply.events));
  }
  events_pending_.Answered();
}

void TMainPage::ApplyCard(const std::string& message) {
  std::string number;
  std::vector<TechCardRow> rows;
  if (!ReadCardResult(message, &number, &rows)) return;
  const int at = FindObjectByNumber(objects_, number);
  if (at >= 0) {
    ObjA& o = objects_[static_cast<size_t>(at)];
    // The card is replaced as a whole, not merged.
    o.card.clear();
    for (TechCardRow& r : rows) {
      o.card.push_back(c3kA{std::move(r.zone), std::move(r.desc), std::move(r.obor), std::move(r.s), std::move(r.p)});
    }
    // Only a grid showing this object reloads; another object's card is kept until that object is
    // selected.
    if (card_model_->object() == &o) card_model_->Reload();
  }
  card_pending_.Answered();
}

void TMainPage::EndObslClick() {
  const ObjA* o = Selected();
  if (!o || o->obsl == 0 || !hooks_.form4) return;
  // Results are applied while the dialog is open, and a new list may put
  // another object in this row: the command is for the object the
  // technician chose.
  ObjA chosen;
  // EndObslCommand receives an ObjA holding only the number, with every other field at its
  // default.
  chosen.number = o->number;
  EndObslChoice choice;
  // A cancelled dialog sends nothing, and EndObslCommand can also return no command.
  if (!hooks_.form4->Ask(&choice)) return;
  if (const auto c = EndObslCommand(chosen, choice)) hooks_.put_command(WriteCommand(*c));
}

void TMainPage::EndInstrClick() {
  const ObjA* o = Selected();
  if (!o || o->instr == 0) return;
  // No dialog runs here, so nothing can replace the selected object before the command is built
  // from it.
  if (const auto c = EndInstrCommand(*o)) hooks_.put_command(WriteCommand(*c));
}

}  // namespace gate
