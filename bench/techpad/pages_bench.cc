// The technician program's pages on the window thread (offscreen): applying
// an object list result of 1 000 objects and an events result of 10 000
// events, each within a frame (16 ms); an events grid of 100 000 events
// scrolled and painted (only the rows shown are drawn, no widget per row),
// and the memory one held event takes.

#include <malloc.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <QApplication>
#include <QScrollBar>
#include <QTableView>
#include <benchmark/benchmark.h>

#include "techpad/client/messages.h"
#include "techpad/ui/grid_view.h"
#include "techpad/ui/main_page.h"
#include "techpad/ui/object_models.h"

namespace gate {
namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "techpad_pages_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

std::unique_ptr<TMainPage> Page() {
  App();
  TMainPage::Hooks hooks;
  hooks.put_command = [](std::string) {};
  hooks.now = [] { return 45000.5; };
  hooks.view = [] { return MainView::kEvents; };
  auto page = std::make_unique<TMainPage>(std::move(hooks));
  page->resize(780, 540);
  page->show();
  return page;
}

std::vector<TechObject> Objects(int count, int renamed) {
  std::vector<TechObject> out;
  for (int i = 0; i < count; ++i) {
    out.push_back({"Квартира " + std::to_string(i) + (i < renamed ? " (new)" : ""),
                   "ул. Хромова, д. " + std::to_string(i), std::to_string(10001 + i), 1, 0});
  }
  return out;
}

TechEventsReply Events(int count) {
  TechEventsReply r;
  r.time_o = "2:31:06";
  r.version = "18";
  r.kestor = "0";
  for (int i = 0; i < count; ++i) {
    r.events.push_back({"12:34:56", "Тревога", "Зона 3, окно комнаты " + std::to_string(i), "000000", "C0C0FF",
                        std::to_string(i + 1)});
  }
  return r;
}

// Result 1 with 1 000 objects: arg 0 the same list again (the usual poll),
// arg 1 a list where every object is new (the grid reloads).
void BM_ApplyObjectList(benchmark::State& state) {
  auto page = Page();
  const std::string same = ObjectListResult(Objects(1000, 0));
  const std::string other = ObjectListResult(Objects(1000, 1000));
  page->ApplyObjects(same);
  bool flip = false;
  for (auto _ : state) {
    if (state.range(0) == 0) {
      page->ApplyObjects(same);
    } else {
      page->ApplyObjects((flip = !flip) ? other : same);
    }
    QCoreApplication::processEvents();
  }
}
BENCHMARK(BM_ApplyObjectList)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Result 4 with 10 000 events for the selected object: arg 1 while it holds
// none (all appended, capped at 10 000), arg 0 when it holds them all (the
// usual case: the service sends every event again, the Sm rule drops them).
void BM_ApplyEvents(benchmark::State& state) {
  auto page = Page();
  page->ApplyObjects(ObjectListResult(Objects(2, 0)));
  const std::string events = EventsResult("10001", Events(10000));
  page->ApplyEvents(events);
  for (auto _ : state) {
    if (state.range(0) == 1) {
      state.PauseTiming();
      page->ApplyObjects(ObjectListResult(Objects(2, 0)));
      page->ApplyObjects(ObjectListResult({}));
      page->ApplyObjects(ObjectListResult(Objects(2, 0)));
      state.ResumeTiming();
    }
    page->ApplyEvents(events);
    QCoreApplication::processEvents();
  }
  state.counters["events_held"] = static_cast<double>(page->objects()[0].events.size());
}
BENCHMARK(BM_ApplyEvents)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// An events grid over 100 000 events: a jump of the scroll bar and a paint
// of the rows shown; and the heap bytes each held event takes.
void BM_ScrollEventsGrid(benchmark::State& state) {
  App();
  const TechEventsReply reply = Events(100000);
  auto object = std::make_unique<ObjA>();
  // The events held and their texts; the reply they came from is not counted.
  const size_t before = mallinfo2().uordblks;
  AppendEvents(object.get(), NewEvents(*object, reply.events, 100000));
  const size_t after = mallinfo2().uordblks;
  TEventsModel model(nullptr);
  model.SetObject(object.get());
  QTableView* grid = MakeGrid(&model, {18, 63, 245, 295});
  grid->resize(640, 480);
  grid->show();
  std::mt19937 random(7);
  QScrollBar* bar = grid->verticalScrollBar();
  for (auto _ : state) {
    bar->setValue(static_cast<int>(random() % static_cast<unsigned>(bar->maximum() + 1)));
    benchmark::DoNotOptimize(grid->viewport()->grab());
  }
  state.counters["rows"] = model.rowCount();
  state.counters["bytes_per_event"] = static_cast<double>(after - before) / 100000.0;
  state.counters["child_widgets"] = static_cast<double>(grid->viewport()->children().size());
  delete grid;
}
BENCHMARK(BM_ScrollEventsGrid)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace gate

BENCHMARK_MAIN();
