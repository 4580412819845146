/*
 * Builds the window's grids and paints their cells. MakeGrid sets up a QTableView over a
 * TGridModel and installs TGridDelegate, which takes each row's background, selected background
 * and text colour from the model's roles rather than from the style. SetCurrentRow moves the
 * selection from code, which emits the selection model's currentRowChanged just as a click does.
 */
#include "techpad/ui/grid_view.h"

#include <QHeaderView>
#include <QPainter>

#include "techpad/ui/grid_model.h"

namespace gate {

void TGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const bool selected = option.state & QStyle::State_Selected;
  // A selected cell reads kSelectedBackgroundRole, so each model picks its selected colour per row
  // instead of using the palette's highlight.
  const QColor background = index.data(selected ? kSelectedBackgroundRole : Qt::BackgroundRole).value<QColor>();
  const QColor text = index.data(Qt::ForegroundRole).value<QColor>();
  // save and restore bracket the clip, pen and font changes so they do not carry over to the next
  // cell the view paints.
  painter->save();
  painter->setClipRect(option.rect);
  painter->fillRect(option.rect, background);
  painter->setPen(text);
  painter->setFont(option.font);
  // Only the left and top edges are inset, by 2 pixels; text is cut at the cell's right and bottom
  // edges by the clip.
  painter->drawText(option.rect.adjusted(2, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                    index.data(Qt::DisplayRole).toString());
  painter->restore();
}

QTableView* MakeGrid(TGridModel* model, std::initializer_list<int> widths, QWidget* parent) {
  auto* grid = new QTableView(parent);
  grid->setModel(model);
  // The grid is the delegate's parent, so Qt deletes the delegate with the grid.
  grid->setItemDelegate(new TGridDelegate(grid));
  grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid->setSelectionMode(QAbstractItemView::SingleSelection);
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  grid->setWordWrap(false);
  grid->setCornerButtonEnabled(false);
  QHeaderView* rows = grid->verticalHeader();
  rows->hide();
  rows->setSectionResizeMode(QHeaderView::Fixed);
  rows->setMinimumSectionSize(kGridRowHeight);
  rows->setDefaultSectionSize(kGridRowHeight);
  QHeaderView* columns = grid->horizontalHeader();
  columns->setSectionResizeMode(QHeaderView::Interactive);
  columns->setMinimumSectionSize(8);
  columns->setHighlightSections(false);
  columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  columns->setFixedHeight(kGridRowHeight + 2);
  columns->setStyleSheet(QStringLiteral(
      "QHeaderView::section { background-color: rgb(203, 225, 252); color: black; font-weight: bold;"
      " padding-left: 2px; border: none; border-right: 1px solid rgb(160, 160, 160);"
      " border-bottom: 1px solid rgb(160, 160, 160); }"));
  int column = 0;
  // Widths are applied to columns in order from 0; columns without a width keep the default.
  for (const int w : widths) grid->setColumnWidth(column++, w);
  return grid;
}

void SetCurrentRow(QTableView* grid, int row) {
  const QModelIndex index = grid->model()->index(row, 0);
  // ClearAndSelect with Rows replaces any selection with the whole row while making it current.
  grid->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

}  // namespace gate
