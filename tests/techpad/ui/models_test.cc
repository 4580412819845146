// The grid models under QAbstractItemModelTester while their lists change
// as the pages change them: merges, appended and capped events, replaced
// cards and lists.

#include <QAbstractItemModelTester>
#include <QApplication>
#include <gtest/gtest.h>

#include "techpad/ui/object_models.h"
#include "techpad/ui/work_list_models.h"
#include "tests/techpad/ui/window_fixture.h"

namespace gate {
namespace {

using Mode = QAbstractItemModelTester::FailureReportingMode;

// Events with Sm from `from` to `to`, inclusive.
std::vector<TechEvent> Events(int from, int to) {
  std::vector<TechEvent> out;
  for (int sm = from; sm <= to; ++sm) out.push_back({"t", "c", "d", "0", "FFFFFF", std::to_string(sm)});
  return out;
}

TEST(GridModels, ObjectsEventsAndCardStayConsistent) {
  // App makes sure a Qt application exists before the models are built.
  testing::App();
  std::vector<ObjA> objects;
  TObjectsModel objects_model(&objects, nullptr);
  TEventsModel events_model(nullptr);
  TCardModel card_model(nullptr);
  // Fatal mode stops at the first inconsistency, so every change below must announce its row
  // changes correctly.
  QAbstractItemModelTester t1(&objects_model, Mode::Fatal);
  QAbstractItemModelTester t2(&events_model, Mode::Fatal);
  QAbstractItemModelTester t3(&card_model, Mode::Fatal);

  // The events and card models are detached first so they hold no pointer into the vector while
  // the merge changes it; Reload runs only when MergeObjectList reports a change.
  const auto merge = [&](std::vector<TechObject> list) {
    events_model.SetObject(nullptr);
    card_model.SetObject(nullptr);
    if (MergeObjectList(&objects, list)) objects_model.Reload();
  };
  merge({{"a", "x", "1", 1, 0}, {"b", "x", "2", 1, 0}});
  EXPECT_EQ(objects_model.rowCount(), 2);
  ObjA* a = &objects[0];
  events_model.SetObject(a);
  card_model.SetObject(a);
  EXPECT_EQ(events_model.rowCount(), 1);
  events_model.Append(a, NewEvents(*a, Events(1, 3), 5));  // the empty row becomes events
  EXPECT_EQ(events_model.rowCount(), 3);
  events_model.Append(a, NewEvents(*a, Events(1, 4), 5));  // appended
  EXPECT_EQ(events_model.rowCount(), 4);
  // Sm 1 to 4 are held and 5 to 8 are added, eight in all; the cap of 5 keeps 4 to 8, so the front
  // is Sm 4.
  events_model.Append(a, NewEvents(*a, Events(1, 8), 5));  // capped: the oldest go
  EXPECT_EQ(events_model.rowCount(), 5);
  EXPECT_EQ(a->events.front().Sm, 4);
  // Events for an object that is not shown leave the row count alone.
  events_model.Append(&objects[1], NewEvents(objects[1], Events(1, 2), 5));  // another object
  EXPECT_EQ(events_model.rowCount(), 5);
  a->card = {{"1", "Hall", "", "", ""}};
  card_model.Reload();
  EXPECT_EQ(card_model.rowCount(), 1);
  merge({{"b", "x", "2", 1, 0}});
  EXPECT_EQ(objects_model.rowCount(), 1);
  // An empty list still shows one row, while ItemCount reports no objects.
  merge({});
  EXPECT_EQ(objects_model.rowCount(), 1);
  EXPECT_EQ(objects_model.ItemCount(), 0);
}

TEST(GridModels, RequestAndAssignmentListsStayConsistent) {
  testing::App();
  std::vector<stru_zay> requests;
  std::vector<stru_poruch> assignments;
  TRequestsModel requests_model(&requests, nullptr);
  // The clock is fixed, so the row colours do not depend on when the test runs.
  TAssignmentsModel assignments_model(&assignments, [] { return 45000.0; }, nullptr);
  QAbstractItemModelTester t1(&requests_model, Mode::Fatal);
  QAbstractItemModelTester t2(&assignments_model, Mode::Fatal);
  requests.resize(3);
  requests_model.Reload();
  // The two objects are not in a JSON array, yet both are read.
  assignments = ReadPoruchList("{\"n_abs\":\"1\"}{\"n_abs\":\"2\"}");
  assignments_model.Reload();
  EXPECT_EQ(requests_model.rowCount(), 3);
  EXPECT_EQ(assignments_model.rowCount(), 2);
  requests.clear();
  requests_model.Reload();
  // An emptied list falls back to one empty row with empty text.
  EXPECT_EQ(requests_model.rowCount(), 1);
  EXPECT_EQ(requests_model.index(0, 0).data().toString(), "");
}

}  // namespace
}  // namespace gate
