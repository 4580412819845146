// The technician program's main window, offscreen: settings from and to
// "setup.ini" of a temporary working directory, the network switch on the
// status bar, the indicator's pixels and the list polls of Timer2. The
// network thread runs with an endpoint in memory and a clock that stands
// still, so it never polls by itself; results are put into the window's ring
// by the tests.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include "techpad/client/messages.h"
#include "techpad/ui/main_window.h"
#include "techpad/ui/net_indicator.h"
#include "techpad/ui/status_bar.h"
#include "tests/techpad/client/fakes.h"

// Fontconfig, under Qt's font database, keeps a cache for the life of the
// process that the leak checker of sanitizer builds would report.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace gate {
namespace {

// One application for the whole process, made on first use and never deleted; the offscreen
// platform is set before it is built, because Qt chooses the platform at that point.
QApplication& App() {
  static int argc = 1;
  static char name[] = "techpad_window_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Indicator colours compared pixel for pixel: the frame is black while off, red while on but not
// connected and green while connected.
const QRgb kBlack = qRgb(0, 0, 0);
const QRgb kGreen = qRgb(0, 128, 0);
const QRgb kRed = qRgb(255, 0, 0);

// Each test gets its own temporary working folder and builds the window only in Open, so a test
// can write setup.ini first.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    // The process id and a counter keep folders apart between the tests of one run and between
    // runs at the same time.
    static int counter = 0;
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("techpad_window_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
    // A folder left by an earlier run is removed, so the window starts without a setup.ini.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    window_.reset();
    std::filesystem::remove_all(dir_);
  }
  void Open() {
    TForm1Options options;
    options.directory = dir_.string();
    auto http = std::make_unique<FakeHttpClient>();
    // Kept to check the posts; the window owns the client, so the pointer is valid only while
    // window_ lives.
    http_ = http.get();
    options.http = std::move(http);
    options.password_store = &store_;
    // The window reads its date-time from now_, in days; tests move it by seconds as n / 86400.
    options.clock = [this] { return now_; };
    // Stands still below the poll interval: the thread never polls by itself.
    options.ticks = &ticks_;
    window_ = std::make_unique<TForm1>(std::move(options));
    window_->show();
  }
  std::string ReadFile() {
    // Read in binary so the file's \r\n line ends are compared as written.
    std::ifstream in(dir_ / "setup.ini", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void Apply(const std::string& result) {
    // Put alone would wait for Timer1; the test tick applies the result at once.
    window_->results()->Put(result);
    window_->Timer1TickForTest();
  }
  QImage Indicator() { return window_->status_bar()->indicator(); }

  std::filesystem::path dir_;
  FakePasswordStore store_;
  FakeTickClock ticks_{0};
  FakeHttpClient* http_ = nullptr;
  DateTime now_ = 45000.5;
  std::unique_ptr<TForm1> window_;
};

TEST_F(WindowTest, FirstStartWithoutSetupIni) {
  Open();
  EXPECT_EQ(window_->windowTitle(), QStringLiteral("ЗТР Марво 8 - Мобильный техник"));
  EXPECT_EQ(window_->size(), QSize(1004, 625));
  EXPECT_EQ(window_->address_edit()->text(), "127.0.0.1");
  EXPECT_EQ(window_->port_edit()->text(), "12001");
  EXPECT_EQ(window_->user_edit()->text(), "");
  EXPECT_EQ(window_->password_edit()->text(), "");
  EXPECT_TRUE(window_->address_edit()->isReadOnly());
  EXPECT_TRUE(window_->cancel_button()->isHidden());
  EXPECT_EQ(window_->page_name(), "main");
  EXPECT_EQ(window_->inner_page_name(), "soob");
  EXPECT_TRUE(window_->toolbar_button(0)->isChecked());
  EXPECT_FALSE(window_->network()->enabled());
  // Opening creates no setup.ini; only saving writes one.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "setup.ini"));
  // A black frame alone.
  const QImage image = Indicator();
  // Pixel (0, 3) lies on the frame and (5, 10) inside it, where the button face colour means no
  // marker.
  EXPECT_EQ(image.pixel(0, 3), kBlack);
  EXPECT_EQ(image.pixel(21, 18), kBlack);
  EXPECT_EQ(image.pixel(5, 10), kButtonFace.rgb());
}

TEST_F(WindowTest, ToolbarSelectsPagesByName) {
  Open();
  const struct {
    int button;
    const char* page;
    const char* inner;
  } cases[] = {{1, "main", "to1"}, {2, "zay", "to1"}, {3, "poruch", "to1"}, {4, "setup", "to1"}, {0, "main", "soob"}};
  for (const auto& c : cases) {
    QTest::mouseClick(window_->toolbar_button(c.button), Qt::LeftButton);
    EXPECT_TRUE(window_->toolbar_button(c.button)->isChecked());
    EXPECT_EQ(window_->page_name(), c.page) << c.button;
    EXPECT_EQ(window_->inner_page_name(), c.inner) << c.button;
  }
}

TEST_F(WindowTest, SaveAndCancelInTheWorkingDirectory) {
  std::ofstream(dir_ / "setup.ini", std::ios::binary)
      << "[ServerHost]\r\nAddress=10.0.0.1\r\nPort=12001\r\nUser=ivanov\r\nPassword=1234\r\n";
  Open();
  // The old key moved into the store.
  EXPECT_EQ(window_->password_edit()->text(), "1234");
  EXPECT_EQ(store_.passwords["ivanov"], "1234");
  // Once moved into the store, the password is gone from the file.
  EXPECT_EQ(ReadFile().find("Password"), std::string::npos);

  QTest::mouseClick(window_->edit_button(), Qt::LeftButton);
  EXPECT_EQ(window_->edit_button()->text(), QStringLiteral("Сохранить"));
  EXPECT_FALSE(window_->cancel_button()->isHidden());
  EXPECT_FALSE(window_->port_edit()->isReadOnly());
  window_->address_edit()->setText("gate.example");
  window_->user_edit()->setText(QStringLiteral("петров"));
  window_->password_edit()->setText("5678");
  // The second click saves: the file gets three fields and no Password, the password goes to the
  // store under the user name as written in the file, and the network thread gets the new
  // settings.
  QTest::mouseClick(window_->edit_button(), Qt::LeftButton);
  EXPECT_EQ(window_->edit_button()->text(), QStringLiteral("Редактировать"));
  EXPECT_TRUE(window_->cancel_button()->isHidden());
  EXPECT_TRUE(window_->address_edit()->isReadOnly());
  EXPECT_EQ(ReadFile(), "[ServerHost]\r\nAddress=gate.example\r\nPort=12001\r\nUser=\xEF\xE5\xF2\xF0\xEE\xE2\r\n");
  EXPECT_EQ(store_.passwords["\xEF\xE5\xF2\xF0\xEE\xE2"], "5678");
  EXPECT_EQ(window_->network()->settings().address, "gate.example");
  EXPECT_EQ(window_->network()->settings().password, "5678");
  EXPECT_TRUE(window_->password_note()->text().isEmpty());

  // Cancel: the file's values come back; the thread keeps what it had.
  QTest::mouseClick(window_->edit_button(), Qt::LeftButton);
  window_->address_edit()->setText("typed.but.cancelled");
  window_->password_edit()->setText("x");
  QTest::mouseClick(window_->cancel_button(), Qt::LeftButton);
  EXPECT_EQ(window_->address_edit()->text(), "gate.example");
  EXPECT_EQ(window_->password_edit()->text(), "5678");
  EXPECT_TRUE(window_->address_edit()->isReadOnly());
  // The thread keeps the saved address, not the cancelled one.
  EXPECT_EQ(window_->network()->settings().address, "gate.example");
}

TEST_F(WindowTest, WithoutAStoreThePageSaysSo) {
  // With no store the password can be kept only on the page, and it must not reach the file.
  store_.available = false;
  Open();
  QTest::mouseClick(window_->edit_button(), Qt::LeftButton);
  window_->password_edit()->setText("secret");
  QTest::mouseClick(window_->edit_button(), Qt::LeftButton);
  EXPECT_FALSE(window_->password_note()->text().isEmpty());
  EXPECT_EQ(ReadFile().find("secret"), std::string::npos);
  QTest::mouseClick(window_->edit_button(), Qt::LeftButton);
  QTest::mouseClick(window_->cancel_button(), Qt::LeftButton);
  // Cancel brings back the password still held by the page, not an empty one.
  EXPECT_EQ(window_->password_edit()->text(), "secret");
}

TEST_F(WindowTest, StatusBarSwitchesTheNetworkLeftOfFifty) {
  Open();
  // x 50 is outside the switch; x 49 and x 0 are inside it, and each click inside toggles the
  // network.
  QTest::mouseClick(window_->status_bar(), Qt::LeftButton, {}, QPoint(50, 5));
  EXPECT_FALSE(window_->network()->enabled());
  QTest::mouseClick(window_->status_bar(), Qt::LeftButton, {}, QPoint(49, 5));
  EXPECT_TRUE(window_->network()->enabled());
  EXPECT_EQ(Indicator().pixel(0, 3), kRed);  // on, not connected
  QTest::mouseClick(window_->status_bar(), Qt::LeftButton, {}, QPoint(0, 5));
  EXPECT_FALSE(window_->network()->enabled());
  EXPECT_EQ(Indicator().pixel(0, 3), kBlack);
}

TEST_F(WindowTest, TwentyPollResultsMoveTheMarker) {
  Open();
  // Switched on before the results, so the frame turns green once a poll succeeds.
  QTest::mouseClick(window_->status_bar(), Qt::LeftButton, {}, QPoint(10, 5));
  // The marker steps from 1 to 16, then wraps to 0; after 20 results it stands at 3.
  const int expected_steps[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0, 1, 2, 3};
  for (const int step : expected_steps) {
    Apply(PollResult(true));
    ASSERT_EQ(window_->indicator_step(), step);
    const QImage image = Indicator();
    ASSERT_EQ(image.pixel(0, 3), kGreen);
    // Rows 5..15 of each marked column, nothing in the others.
    for (int x = 2; x < 20; ++x) {
      bool marked = false;
      // NetIndicatorColumns gives the five columns of a step and wraps past 16, as step 13 shows.
      for (const int c : NetIndicatorColumns(step)) marked = marked || c == x;
      EXPECT_EQ(image.pixel(x, 10), marked ? kGreen : kButtonFace.rgb()) << "step " << step << " x " << x;
      EXPECT_EQ(image.pixel(x, 15), marked ? kGreen : kButtonFace.rgb()) << "step " << step << " x " << x;
    }
  }
  // Step 13: 13, 14, 15, 16 and 1.
  EXPECT_EQ(NetIndicatorColumns(13), (std::array<int, 5>{13, 14, 15, 16, 1}));
  EXPECT_EQ(NetIndicatorColumns(0), (std::array<int, 5>{0, 1, 2, 3, 4}));
  // A failed poll also moves the marker, from 3 to 4, and paints the frame and a stroke red.
  Apply(PollResult(false));
  EXPECT_FALSE(window_->connected());
  EXPECT_EQ(Indicator().pixel(0, 3), kRed);
  EXPECT_EQ(Indicator().pixel(4, 5), kRed);
  EXPECT_EQ(Indicator().pixel(4, 16), kButtonFace.rgb());  // the stroke ends above Bottom - 4
  // Empty messages and unknown kinds change nothing.
  Apply("");
  Apply("\x02");
  // Still 4: the empty and unknown messages did not count as polls.
  EXPECT_EQ(window_->indicator_step(), 4);
}

TEST_F(WindowTest, Timer2PollsTheListsOnlyWhileConnected) {
  Open();
  // Switched on through the thread and then off by the status bar click, so the window is both off
  // and disconnected.
  window_->network()->SetEnabled(true);
  QTest::mouseClick(window_->status_bar(), Qt::LeftButton, {}, QPoint(10, 5));  // off again
  now_ += 6.0 / 86400;
  // 6 s later but not connected: no list polls are queued.
  window_->Timer2TickForTest();
  EXPECT_EQ(window_->network()->PendingCommandsForTest(), 0u);

  Apply(PollResult(true));
  // Connected: one tick queues two commands, the two list polls.
  window_->Timer2TickForTest();
  EXPECT_EQ(window_->network()->PendingCommandsForTest(), 2u);
  now_ += 4.0 / 86400;
  // 4 s after the last polls is too early, and nothing more is queued.
  window_->Timer2TickForTest();
  EXPECT_EQ(window_->network()->PendingCommandsForTest(), 2u);
  now_ += 2.0 / 86400;
  // 6 s after the last polls, two more are queued.
  window_->Timer2TickForTest();
  EXPECT_EQ(window_->network()->PendingCommandsForTest(), 4u);
  // Switched off while connected: the commands wait, nothing is sent.
  EXPECT_TRUE(http_->posts().empty());
}

TEST_F(WindowTest, Timer1RunsOnlyWhileResultsWait) {
  Open();
  EXPECT_FALSE(window_->timer1()->isActive());
  // Two waiting results start Timer1; it applies both, moving the marker to 2, and then stops.
  window_->results()->Put(PollResult(false));
  window_->results()->Put(PollResult(false));
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->indicator_step() == 2; }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->timer1()->isActive(); }, 5000));
}

}  // namespace
}  // namespace gate
