#pragma once

// The technician program's main window offscreen for the tests of its
// pages: an endpoint in memory, a tick clock that stands still (the network
// thread never polls by itself and, switched off, sends nothing), and a
// date-time the test sets. Results are put into the window's ring and
// applied at once; the commands the pages send are taken from the network
// thread's command ring.

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "techpad/client/messages.h"
#include "techpad/ui/main_window.h"
#include "tests/techpad/client/fakes.h"

namespace gate::testing {

inline QApplication& App() {
  static int argc = 1;
  static char name[] = "techpad_ui_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Runs `action` on the next modal window (a dialog or a message box) once
// it shows; a failure when none shows within 5 s.
inline void OnNextModal(std::function<void(QWidget*)> action) {
  auto* poll = new QTimer;
  auto waited = std::make_shared<int>(0);
  QObject::connect(poll, &QTimer::timeout, [poll, waited, action] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal && (*waited += 10) < 5000) return;
    poll->stop();
    poll->deleteLater();
    if (modal) {
      action(modal);
    } else {
      ADD_FAILURE() << "no modal window showed";
    }
  });
  poll->start(10);
}

class WindowFixture : public ::testing::Test {
 protected:
  static constexpr DateTime kSecond = 1.0 / 86400.0;

  void SetUp() override {
    App();
    static int counter = 0;
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("techpad_pages_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    TForm1Options options;
    options.directory = dir_.string();
    options.http = std::make_unique<FakeHttpClient>();
    options.password_store = &store_;
    options.clock = [this] { return now_; };
    options.ticks = &ticks_;
    window_ = std::make_unique<TForm1>(std::move(options));
    window_->show();
  }
  void TearDown() override {
    window_.reset();
    std::filesystem::remove_all(dir_);
  }

  void Apply(const std::string& result) {
    window_->results()->Put(result);
    window_->Timer1TickForTest();
  }
  // The next command the window sent; empty when none waits.
  std::string Sent() {
    std::string m;
    window_->network()->TakeCommandForTest(&m);
    return m;
  }
  Command SentCommand() {
    Command c;
    const std::string m = Sent();
    EXPECT_TRUE(ReadCommand(m, &c)) << "no command sent";
    return c;
  }
  bool NothingSent() { return window_->network()->PendingCommandsForTest() == 0; }

  std::filesystem::path dir_;
  FakePasswordStore store_;
  FakeTickClock ticks_{0};
  DateTime now_ = 45000.5;
  std::unique_ptr<TForm1> window_;
};

}  // namespace gate::testing
