/*
 * Supplies the cell texts and row text colours for the requests and assignments grids, reading
 * each row from the page's vector by index. Cell maps columns 1 to 4 to fields, and every other
 * column number gets the default branch.
 */
#include "techpad/ui/work_list_models.h"

#include <utility>

namespace gate {

TRequestsModel::TRequestsModel(const std::vector<stru_zay>* items, QObject* parent)
    : TGridModel({QStringLiteral("№"), QStringLiteral("Номер"), QStringLiteral("Объект"), QStringLiteral("Адрес"),
                  QStringLiteral("Назначенное время"), QStringLiteral("Заявка")},
                 parent),
      items_(items) {}

QString TRequestsModel::Cell(int row, int column) const {
  // The row is not range-checked here; it relies on ItemCount matching the vector.
  const stru_zay& z = (*items_)[static_cast<size_t>(row)];
  switch (column) {
    case 1:
      return QString::number(z.number);
    case 2:
      return FromAnsi(z.object);
    case 3:
      return FromAnsi(z.address);
    case 4:
      return FromAnsi(FormatDateTime(z.time));
    default:
      return FromAnsi(z.text);
  }
}

TColor TRequestsModel::TextColour(int row) const { return RequestTextColour((*items_)[static_cast<size_t>(row)]); }

// now_ is called on every TextColour call, so a row's colour reflects the time at which it is
// drawn.
TAssignmentsModel::TAssignmentsModel(const std::vector<stru_poruch>* items, std::function<DateTime()> now,
                                     QObject* parent)
    : TGridModel({QStringLiteral("№"), QStringLiteral("Номер"), QStringLiteral("Объект"), QStringLiteral("Адрес"),
                  QStringLiteral("Предельное время"), QStringLiteral("Назначенное время")},
                 parent),
      items_(items),
      now_(std::move(now)) {}

QString TAssignmentsModel::Cell(int row, int column) const {
  const stru_poruch& p = (*items_)[static_cast<size_t>(row)];
  switch (column) {
    case 1:
      return QString::number(p.number);
    case 2:
      return FromAnsi(p.object);
    case 3:
      return FromAnsi(p.address);
    case 4:
      // Column 4 ("Предельное время") shows time and the default column shows timen, both through
      // AssignedTimeText.
      return FromAnsi(AssignedTimeText(p.time));
    default:
      return FromAnsi(AssignedTimeText(p.timen));
  }
}

TColor TAssignmentsModel::TextColour(int row) const {
  return AssignmentTextColour((*items_)[static_cast<size_t>(row)], now_());
}

}  // namespace gate
