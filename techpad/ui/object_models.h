#pragma once

// The three grids of page "main" as models over the page's object list:
//  - TObjectsModel: "№", "Номер", "Наименование"; black on white, the
//    selected row RGB(251, 230, 148);
//  - TEventsModel: "№", "Время", "Класс", "Описание" of the selected object;
//    each event in its class colours, the selected row darker;
//  - TCardModel: "№", "Зона", "Описание", "Оборудование", "С", "П" of the
//    selected object; red, green or black text by the card rule.
// The events and card models show one object, set by the page on each
// selection; the page tells them when that object's events grow.
// The object list must outlive the models and must not move while an object
// is shown (the page sets the object again after every merge).
// Window thread only.

#include <vector>

#include "techpad/client/object_list.h"
#include "techpad/ui/grid_model.h"

namespace gate {

class TObjectsModel : public TGridModel {
 public:
  TObjectsModel(const std::vector<ObjA>* objects, QObject* parent);
  int ItemCount() const override { return static_cast<int>(objects_->size()); }

 protected:
  QString Cell(int row, int column) const override;
  TColor TextColour(int) const override { return kBlack; }

 private:
  const std::vector<ObjA>* const objects_;
};

class TEventsModel : public TGridModel {
 public:
  explicit TEventsModel(QObject* parent);
  int ItemCount() const override { return object_ ? static_cast<int>(object_->events.size()) : 0; }

  // The object shown (null: none); a change of object reloads the grid.
  void SetObject(const ObjA* object);
  const ObjA* object() const { return object_; }
  // Adds the events of `append` to `object`, telling the grid when it shows
  // that object.
  void Append(ObjA* object, EventsAppend append);

 protected:
  QString Cell(int row, int column) const override;
  TColor TextColour(int row) const override;
  TColor Background(int row) const override;
  TColor SelectedBackground(int row) const override;

 private:
  const ObjA* object_ = nullptr;
};

class TCardModel : public TGridModel {
 public:
  explicit TCardModel(QObject* parent);
  int ItemCount() const override { return object_ ? static_cast<int>(object_->card.size()) : 0; }

  void SetObject(const ObjA* object);
  const ObjA* object() const { return object_; }

 protected:
  QString Cell(int row, int column) const override;
  TColor TextColour(int row) const override;

 private:
  const ObjA* object_ = nullptr;
};

}  // namespace gate
