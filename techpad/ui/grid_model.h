#pragma once

// The base of the technician program's grid models: a QAbstractTableModel
// over a list that the page owns, as the window's grids draw it:
//  - one data row per item, and one empty row when there are none (the grid
//    never shows fewer than one data row under its header);
//  - column 0 ("№") shows the row number;
//  - text colour (ForegroundRole), background (BackgroundRole) and the
//    background of the selected row (kSelectedBackgroundRole) per row, which
//    TGridDelegate paints; an empty row is black on white.
// Texts are held as Windows-1251 and converted only for the rows drawn, so a
// grid of 100 000 rows costs nothing until it is scrolled to.
// Window thread only.

#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QColor>
#include <QStringList>

#include "techpad/client/grid_colours.h"

namespace gate {

inline constexpr int kSelectedBackgroundRole = Qt::UserRole + 1;

QColor ToQColor(TColor colour);
QString FromAnsi(const std::string& text);

class TGridModel : public QAbstractTableModel {
 public:
  TGridModel(QStringList titles, QObject* parent);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // Items the model shows now.
  virtual int ItemCount() const = 0;

  // The list changed as a whole.
  void Reload() {
    beginResetModel();
    endResetModel();
  }

 protected:
  // Column `column` >= 1 of item `row`.
  virtual QString Cell(int row, int column) const = 0;
  virtual TColor TextColour(int row) const = 0;
  virtual TColor Background(int /*row*/) const { return kWhite; }
  virtual TColor SelectedBackground(int /*row*/) const { return kSelectedRow; }

 private:
  const QStringList titles_;
};

}  // namespace gate
