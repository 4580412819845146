#pragma once

// The technician program's grids: a QTableView set up as the window's
// grids are (row selection, one row at a time, columns that the user can
// size, a vertical scroll bar only, one header row in RGB(203, 225, 252)
// with bold text, no row header, rows 18 pixels high), and the delegate that
// draws every data cell: the background the model gives for the row (its
// selected-row colour when selected), the text in the row's colour at 2
// pixels right of and below the cell's corner, clipped to the cell.
// Window thread only.

#include <QStyledItemDelegate>
#include <QTableView>
#include <initializer_list>

namespace gate {

class TGridModel;

class TGridDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

inline constexpr int kGridRowHeight = 18;

// A grid over `model` with the columns' initial widths.
QTableView* MakeGrid(TGridModel* model, std::initializer_list<int> widths, QWidget* parent = nullptr);

// Makes `row` the grid's current (and selected) row.
void SetCurrentRow(QTableView* grid, int row);

}  // namespace gate
