/*
 * Table models for the main page's grids. The objects model reads a vector owned elsewhere through
 * a pointer. The events and card models each show the rows of one object, chosen with SetObject.
 * Cell maps a row and a column to a field, converted with FromAnsi; the events model also supplies
 * per-row colours.
 */
#include "techpad/ui/object_models.h"

#include <utility>

namespace gate {

TObjectsModel::TObjectsModel(const std::vector<ObjA>* objects, QObject* parent)
    : TGridModel({QStringLiteral("№"), QStringLiteral("Номер"), QStringLiteral("Наименование")}, parent),
      objects_(objects) {}

QString TObjectsModel::Cell(int row, int column) const {
  const ObjA& o = (*objects_)[static_cast<size_t>(row)];
  // Column 1 shows the number and every other column the name.
  return FromAnsi(column == 1 ? o.number : o.name);
}

TEventsModel::TEventsModel(QObject* parent)
    : TGridModel({QStringLiteral("№"), QStringLiteral("Время"), QStringLiteral("Класс"), QStringLiteral("Описание")},
                 parent) {}

void TEventsModel::SetObject(const ObjA* object) {
  // Setting the same object again does nothing, so no reset reaches the view.
  if (object == object_) return;
  beginResetModel();
  object_ = object;
  endResetModel();
}

void TEventsModel::Append(ObjA* object, EventsAppend append) {
  // Events for an object not on display are stored without any model signals.
  if (object != object_) {
    AppendEvents(object, std::move(append));
    return;
  }
  const int held = ItemCount();
  const int added = static_cast<int>(append.added.size());
  // Nothing was added and nothing dropped, so the view needs no signal.
  if (added == 0 && append.drop_front == 0) return;
  if (held == 0 || append.drop_front > 0) {
    // The empty row turns into an event, or rows leave at the top: the
    // numbers of every row change.
    beginResetModel();
    AppendEvents(object, std::move(append));
    endResetModel();
    return;
  }
  // Otherwise the rows are appended at the end: with 3 held and 2 added, rows 3..4 are announced
  // before the append.
  beginInsertRows(QModelIndex(), held, held + added - 1);
  AppendEvents(object, std::move(append));
  endInsertRows();
}

QString TEventsModel::Cell(int row, int column) const {
  const soobA& e = object_->events[static_cast<size_t>(row)];
  // Column 1 is the time, column 2 the class name, and any other column the description.
  return FromAnsi(column == 1 ? e.Time : column == 2 ? e.ClassName : e.Desc);
}

TColor TEventsModel::TextColour(int row) const { return object_->events[static_cast<size_t>(row)].ClassCF; }

TColor TEventsModel::Background(int row) const { return object_->events[static_cast<size_t>(row)].ClassCB; }

// The selected row's background is derived from its own background.
TColor TEventsModel::SelectedBackground(int row) const { return DarkenSelected(Background(row)); }

TCardModel::TCardModel(QObject* parent)
    : TGridModel({QStringLiteral("№"), QStringLiteral("Зона"), QStringLiteral("Описание"),
                  QStringLiteral("Оборудование"), QStringLiteral("С"), QStringLiteral("П")},
                 parent) {}

// Like the events model, a repeated object causes no reset.
void TCardModel::SetObject(const ObjA* object) {
  if (object == object_) return;
  beginResetModel();
  object_ = object;
  endResetModel();
}

QString TCardModel::Cell(int row, int column) const {
  const c3kA& z = object_->card[static_cast<size_t>(row)];
  switch (column) {
    case 1:
      return FromAnsi(z.Zone);
    case 2:
      return FromAnsi(z.Desc);
    case 3:
      return FromAnsi(z.Obor);
    case 4:
      return FromAnsi(z.S);
    default:
      return FromAnsi(z.P);
  }
}

TColor TCardModel::TextColour(int row) const { return CardTextColour(object_->card[static_cast<size_t>(row)]); }

}  // namespace gate
