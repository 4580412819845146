/*
 * Implements the grid base's table model: row and column counts, cell data for each role, and bold
 * shaded headers. The subclass's ItemCount, Cell and colour hooks are called only for rows that
 * hold an item. Windows-1251 texts become QStrings only when a cell is asked for.
 */
#include "techpad/ui/grid_model.h"

#include <algorithm>

#include <QFont>

#include "platform/cp1251.h"

namespace gate {

QColor ToQColor(TColor colour) { return QColor(RedOf(colour), GreenOf(colour), BlueOf(colour)); }

QString FromAnsi(const std::string& text) { return QString::fromStdString(Cp1251ToUtf8(text)); }

TGridModel::TGridModel(QStringList titles, QObject* parent)
    : QAbstractTableModel(parent), titles_(std::move(titles)) {}

int TGridModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  // An empty list still reports one row, which data() returns as blank, black on white.
  return std::max(ItemCount(), 1);
}

int TGridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : titles_.size(); }

QVariant TGridModel::data(const QModelIndex& index, int role) const {
  // Column bounds are checked here, so Cell never sees a column outside the titles; rows at or
  // past ItemCount are the filler row.
  if (!index.isValid() || index.row() < 0 || index.column() < 0 || index.column() >= titles_.size()) return {};
  const int row = index.row();
  const bool item = row < ItemCount();
  switch (role) {
    case Qt::DisplayRole:
      if (!item) return QString();
      // Column 0 is the 1-based row number: item 0 shows "1". Cell is only asked for columns 1 and
      // up.
      return index.column() == 0 ? QString::number(row + 1) : Cell(row, index.column());
    case Qt::ForegroundRole:
      return ToQColor(item ? TextColour(row) : kBlack);
    case Qt::BackgroundRole:
      return ToQColor(item ? Background(row) : kWhite);
    case kSelectedBackgroundRole:
      return ToQColor(item ? SelectedBackground(row) : kWhite);
    default:
      return {};
  }
}

QVariant TGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= titles_.size()) return {};
  // Titles are returned as given; the header text colour and padding come from the grid's style
  // sheet.
  if (role == Qt::DisplayRole) return titles_[section];
  if (role == Qt::FontRole) {
    QFont bold;
    bold.setBold(true);
    return bold;
  }
  if (role == Qt::BackgroundRole) return ToQColor(kHeaderCell);
  return {};
}

}  // namespace gate
