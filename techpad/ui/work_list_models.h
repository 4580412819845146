#pragma once

// The grids of pages "zay" and "poruch" as models over the page's lists:
//  - TRequestsModel: "№", "Номер", "Объект", "Адрес", "Назначенное время",
//    "Заявка"; red text until the receipt is confirmed;
//  - TAssignmentsModel: "№", "Номер", "Объект", "Адрес", "Предельное время",
//    "Назначенное время" ("Не назначено" for 0); red while unconfirmed or
//    overdue without a result, judged at the time the row is drawn.
// The lists must outlive the models; the page reloads a model after
// replacing its list. Window thread only.

#include <functional>
#include <vector>

#include "techpad/client/work_lists.h"
#include "techpad/ui/grid_model.h"

namespace gate {

class TRequestsModel : public TGridModel {
 public:
  TRequestsModel(const std::vector<stru_zay>* items, QObject* parent);
  int ItemCount() const override { return static_cast<int>(items_->size()); }

 protected:
  QString Cell(int row, int column) const override;
  TColor TextColour(int row) const override;

 private:
  const std::vector<stru_zay>* const items_;
};

class TAssignmentsModel : public TGridModel {
 public:
  TAssignmentsModel(const std::vector<stru_poruch>* items, std::function<DateTime()> now, QObject* parent);
  int ItemCount() const override { return static_cast<int>(items_->size()); }

 protected:
  QString Cell(int row, int column) const override;
  TColor TextColour(int row) const override;

 private:
  const std::vector<stru_poruch>* const items_;
  const std::function<DateTime()> now_;
};

}  // namespace gate
