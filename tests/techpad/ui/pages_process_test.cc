// The technician program's window with its real network thread and libcurl
// client against the real `gatesvc` replicating the demo station from
// `stationsim`, on the real clock (polls every 5 s, so this takes some
// seconds): the network switched on at the indicator, ivanov's objects
// listed, an object's events and header shown, then a request confirmed in
// the window, its change image at the station, and the page's buttons once
// the list comes back. The request test needs the service's GetZayavki and
// PZayavka; it is skipped while the service answers GetZayavki with nothing.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "techpad/client/curl_http_client.h"
#include "techpad/ui/main_page.h"
#include "techpad/ui/main_window.h"
#include "techpad/ui/requests_page.h"
#include "techpad/ui/status_bar.h"
#include "tests/techpad/client/demo_service.h"
#include "tests/techpad/client/fakes.h"
#include "tests/techpad/ui/window_fixture.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace gate {
namespace {

constexpr int kLimitMs = 20000;

class PagesProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::App();
    ASSERT_TRUE(service_.Start());
    std::ofstream(folder_.path() / "setup.ini", std::ios::binary)
        << "[ServerHost]\r\nAddress=127.0.0.1\r\nPort=" << service_.tech_port()
        << "\r\nUser=ivanov\r\nPassword=1234\r\n";
    TForm1Options options;
    options.directory = folder_.path().string();
    options.http = std::make_unique<CurlHttpClient>();
    options.password_store = &store_;
    window_ = std::make_unique<TForm1>(std::move(options));
    window_->show();
  }
  void TearDown() override { window_.reset(); }

  testing::DemoService service_;
  testing::TempFolder folder_;
  FakePasswordStore store_;
  std::unique_ptr<TForm1> window_;
};

TEST_F(PagesProcessTest, ObjectsListedAndEventsShown) {
  TMainPage* main = window_->main_page();
  QTest::mouseClick(window_->status_bar(), Qt::LeftButton, {}, QPoint(10, 5));
  ASSERT_TRUE(window_->network()->enabled());

  // Objects listed; the first is selected and its events asked for.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !main->objects().empty(); }, kLimitMs));
  EXPECT_TRUE(QTest::qWaitFor([&] { return window_->connected(); }, kLimitMs));
  EXPECT_EQ(main->objects()[0].number, "10001");
  EXPECT_EQ(main->number_label()->text(), "10001");
  EXPECT_TRUE(main->end_obsl_button()->isEnabled());
  // The events came (the header data with them), shown at the next list.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !main->objects()[0].TimeO.empty(); }, kLimitMs));
  EXPECT_EQ(main->events_grid()->model()->rowCount(),
            std::max<int>(1, static_cast<int>(main->objects()[0].events.size())));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !main->time_label()->text().isEmpty(); }, kLimitMs));
  EXPECT_EQ(main->header()->height(), main->objects()[0].Kestor ? TMainPage::kHeaderHigh : TMainPage::kHeaderLow);

}

TEST_F(PagesProcessTest, ARequestConfirmedInTheWindow) {
  // Needs the service's GetZayavki and PZayavka.
  std::string reply;
  ASSERT_TRUE(service_.Post(GetZayavkiRequest({"ivanov", "1234"}), &reply));
  if (reply.empty()) GTEST_SKIP() << "the service answers GetZayavki with nothing yet";

  QTest::mouseClick(window_->status_bar(), Qt::LeftButton, {}, QPoint(10, 5));
  TRequestsPage* requests = window_->requests_page();
  QTest::mouseClick(window_->toolbar_button(2), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !requests->items().empty(); }, kLimitMs));
  int row = -1;
  for (size_t i = 0; i < requests->items().size(); ++i) {
    if (requests->items()[i].sttech == 0) row = static_cast<int>(i);
  }
  ASSERT_GE(row, 0) << "ivanov has a request waiting for its receipt";
  const int32_t n_abs = requests->items()[static_cast<size_t>(row)].n_abs;
  EXPECT_EQ(window_->toolbar_label(2)->palette().color(QPalette::WindowText), QColor(255, 0, 0));
  requests->grid()->selectRow(row);
  ASSERT_TRUE(requests->confirm_button()->isEnabled());
  EXPECT_FALSE(requests->done_button()->isEnabled());
  QTest::mouseClick(requests->confirm_button(), Qt::LeftButton);

  // The change goes to the station, and the list comes back with it.
  EXPECT_TRUE(service_.station().WaitForOutput("edit of table zayavki", 1, std::chrono::milliseconds(kLimitMs)))
      << service_.station().Stdout();
  const auto confirmed = [&] {
    for (const stru_zay& z : requests->items()) {
      if (z.n_abs == n_abs) return (z.sttech & 1) != 0;
    }
    return false;
  };
  ASSERT_TRUE(QTest::qWaitFor(confirmed, kLimitMs));
  requests->grid()->selectRow(row);
  EXPECT_FALSE(requests->confirm_button()->isEnabled());
  EXPECT_TRUE(requests->done_button()->isEnabled());
  EXPECT_TRUE(requests->result_edit()->isEnabled());
  EXPECT_EQ(requests->detail_edit(0)->text(), QString::number(n_abs));
}

}  // namespace
}  // namespace gate
