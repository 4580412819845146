/*
 * Drives the gateway's Qt main window, its close-password dialog, the five-place masked digit
 * edit, the link indicator picture and the window wired to a real core, all under one offscreen
 * application. Because the window's close and the dialog's exec run their own modal loops, each
 * test arms a polling timer (WhenModal) before the blocking call, and that timer types, clicks and
 * reads the modal window from inside the loop. The core tests build a datab on a temporary folder
 * with an injected clock, then advance that clock and tick the window by hand.
 */
#include <functional>
#include <set>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "gatesvc/window/link_indicator.h"
#include "gatesvc/window/main_window.h"
#include "gatesvc/window/password_dialog.h"
#include "gatesvc/core/service_log.h"
#include "tests/test_support/test_support.h"

// Fontconfig, under Qt's font database, keeps a cache for the life of the
// process that the leak checker of sanitizer builds would report.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace gate {
namespace {

// One application for the whole test program; the windows run offscreen.
QApplication& App() {
  // Static because QApplication keeps references to argc and argv for as long as it lives.
  static int argc = 1;
  static char name[] = "window_test";
  static char* argv[] = {name, nullptr};
  // Built once and never deleted. The platform variable is set before construction, when the
  // platform is chosen.
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Runs `step` once a modal window of type W is up (the dialog or the message
// box), while the caller sits in its modal loop. The watch ends with the
// returned timer.
template <class W>
std::unique_ptr<QTimer> WhenModal(std::function<void(W*)> step) {
  // Polls every 5 ms. The caller is blocked in a modal loop by then, and that loop still delivers
  // the timer's events.
  auto timer = std::make_unique<QTimer>();
  QTimer* t = timer.get();
  t->setInterval(5);
  QObject::connect(t, &QTimer::timeout, [t, step] {
    // Waits until a visible modal window of the wanted type is active. Stopping before step means
    // step runs once, even when step itself opens another modal loop.
    auto* w = dynamic_cast<W*>(QApplication::activeModalWidget());
    if (!w || !w->isVisible()) return;
    t->stop();
    step(w);
  });
  t->start();
  // The caller must keep the timer alive across its blocking call; destroying it ends the watch.
  return timer;
}

class WindowTest : public ::testing::Test {
 protected:
  // The application must exist before any widget is made; App creates it on the first call only.
  void SetUp() override {
    App();
    window_ = std::make_unique<TForm1>(nullptr);
    window_->show();
  }

  // Closing the window with `typed` in the dialog and `button` pressed.
  // Returns the text of the message box shown after it, if any.
  QString TryClose(const QString& typed, bool press_ok) {
    QString message;
    // Declared outside the dialog step because the message box opens only after that step's click;
    // the nested watch has to outlive the step.
    std::unique_ptr<QTimer> box_watch;
    auto dialog_watch = WhenModal<TForm2>([&, typed, press_ok](TForm2* dialog) {
      EXPECT_EQ(dialog, window_->close_dialog());
      auto* edit = dialog->MaskEdit1();
      // Clears what the dialog kept from an earlier showing before typing, since the dialog keeps
      // its last text.
      edit->selectAll();
      QTest::keyClick(edit, Qt::Key_Delete);
      QTest::keyClicks(edit, typed);
      if (press_ok) {
        box_watch = WhenModal<QMessageBox>([&](QMessageBox* box) {
          message = box->text();
          box->accept();
        });
        // The message box, if any, opens from this click, so its watch is armed just before.
        QTest::mouseClick(window_->close_dialog()->Button2(), Qt::LeftButton);
      } else {
        QTest::mouseClick(window_->close_dialog()->SpeedButton1(), Qt::LeftButton);
      }
    });
    // Returns only after the dialog and any message box have closed through their watches.
    window_->close();
    return message;
  }

  std::unique_ptr<TForm1> window_;
};

TEST_F(WindowTest, ShowsCaptionStartTimeAndAFiveDigitPassword) {
  EXPECT_EQ(window_->windowTitle(), QStringLiteral("ЗТР Марво 2008 - Драйвер удаленного доступа"));
  const QString password = window_->password_label()->text();
  EXPECT_EQ(password, window_->close_password());
  // The password is five digits between 10000 and 99998, both ends included.
  ASSERT_EQ(password.size(), 5);
  bool numeric = false;
  const int value = password.toInt(&numeric);
  EXPECT_TRUE(numeric);
  EXPECT_GE(value, 10000);
  EXPECT_LE(value, 99998);
  const DateTime start = window_->start_time();
  EXPECT_EQ(window_->start_time_label()->text().toStdString(),
            FormatShortDate(start) + " " + FormatLongTime(start));
  // The day mark starts at the start time, which the one-second timer later compares with the
  // clock.
  EXPECT_EQ(window_->day_mark(), start);
}

TEST_F(WindowTest, FourDigitsAreAWrongPasswordAndTheWindowStays) {
  // Four digits leave the fifth place blank; that blank counts as part of the text, so the
  // password does not match.
  const QString four = window_->close_password().left(4);
  EXPECT_EQ(TryClose(four, true), QStringLiteral("Не правильный пароль."));
  EXPECT_TRUE(window_->isVisible());
  // The unfilled place stays a blank and is part of the text.
  EXPECT_EQ(window_->close_dialog()->MaskEdit1()->MaskedText(), four + " ");
  // Nothing else changed: the same password still closes it.
  EXPECT_EQ(window_->password_label()->text(), window_->close_password());
}

TEST_F(WindowTest, CancelKeepsTheWindowWithoutAMessage) {
  EXPECT_EQ(TryClose(window_->close_password(), false), QString());
  EXPECT_TRUE(window_->isVisible());
}

TEST_F(WindowTest, TheRightPasswordClosesTheWindow) {
  // A wrong password is refused first, and the right one still closes the window afterwards.
  EXPECT_EQ(TryClose(QStringLiteral("00000"), true), QStringLiteral("Не правильный пароль."));
  EXPECT_TRUE(window_->isVisible());
  EXPECT_EQ(TryClose(window_->close_password(), true), QString());
  EXPECT_FALSE(window_->isVisible());
}

TEST_F(WindowTest, DialogKeepsTheLastTextSelectedWhenShownAgain) {
  TForm2* dialog = window_->close_dialog();
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Закрытый доступ"));
  EXPECT_EQ(dialog->Button2()->text(), QStringLiteral("ОК"));
  EXPECT_EQ(dialog->SpeedButton1()->text(), QStringLiteral("Отмена"));
  // The first showing types "12" and cancels; the second checks that this text is shown again and
  // fully selected.
  auto first = WhenModal<TForm2>([&](TForm2*) {
    QTest::keyClicks(dialog->MaskEdit1(), "12");
    QTest::mouseClick(dialog->SpeedButton1(), Qt::LeftButton);
  });
  EXPECT_EQ(dialog->exec(), TForm2::kCancel);
  bool selected = false;
  QString shown_text;
  auto second = WhenModal<TForm2>([&](TForm2*) {
    // Five selected characters means the whole masked text, blanks included.
    selected = dialog->MaskEdit1()->selectedText().size() == 5;
    shown_text = dialog->MaskEdit1()->MaskedText();
    // Digits never show; typing over the selection starts afresh.
    EXPECT_EQ(dialog->MaskEdit1()->text(), QStringLiteral("**   "));
    QTest::keyClicks(dialog->MaskEdit1(), "9");
    EXPECT_EQ(dialog->MaskEdit1()->MaskedText(), QStringLiteral("9    "));
    // A reject from outside the buttons also returns kCancel.
    dialog->reject();  // closing by the frame
  });
  EXPECT_EQ(dialog->exec(), TForm2::kCancel);
  EXPECT_TRUE(selected);
  EXPECT_EQ(shown_text, QStringLiteral("12   "));
}

TEST(MaskedDigitsEditTest, EditingKeepsFivePlaces) {
  App();
  struct Case {
    const char* name;
    std::function<void(MaskedDigitsEdit*)> keys;
    const char* text;
  } cases[] = {
      {"digits fill from the cursor",
       [](MaskedDigitsEdit* e) { QTest::keyClicks(e, "123"); }, "123  "},
      {"letters are refused", [](MaskedDigitsEdit* e) { QTest::keyClicks(e, "1a-2"); }, "12   "},
      {"a sixth digit is refused", [](MaskedDigitsEdit* e) { QTest::keyClicks(e, "123456"); },
       "12345"},
      {"backspace blanks the place before",
       [](MaskedDigitsEdit* e) {
         QTest::keyClicks(e, "123");
         QTest::keyClick(e, Qt::Key_Backspace);
       },
       "12   "},
      {"a blank in the middle stays",
       [](MaskedDigitsEdit* e) {
         QTest::keyClicks(e, "12345");
         e->setCursorPosition(2);
         QTest::keyClick(e, Qt::Key_Delete);
       },
       "12 45"},
      {"typing over a place replaces it",
       [](MaskedDigitsEdit* e) {
         QTest::keyClicks(e, "12345");
         e->setCursorPosition(1);
         QTest::keyClicks(e, "9");
       },
       "19345"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MaskedDigitsEdit edit;
    edit.show();
    edit.setFocus();
    // Each case starts from an empty edit with the cursor at place 0.
    edit.setCursorPosition(0);
    c.keys(&edit);
    EXPECT_EQ(edit.MaskedText(), QString::fromUtf8(c.text));
    // Whatever was typed, text() holds no digit: only stars for digits and blanks for empty
    // places.
    EXPECT_FALSE(edit.text().contains(QRegularExpression("[0-9]")));
  }
}

// The drawing rules, written out independently of the drawing code.
TEST(LinkIndicatorTest, PixelsFollowTheDrawingRules) {
  // Builds the expected picture straight from the drawing rules, independently of the drawing
  // code.
  App();
  struct Case {
    int phase;
    std::set<int> columns;  // stroke columns inside the picture
  } cases[] = {
      {0, {0, 1, 2, 3, 4}},
      {12, {12, 13, 14, 15}},  // 16 lies outside
      {15, {15, 1, 2, 3}},     // 16 outside; 17, 18, 19 wrap to 1, 2, 3
  };
  for (const Case& c : cases) {
    for (bool connected : {true, false}) {
      SCOPED_TRACE("phase " + std::to_string(c.phase) + (connected ? " connected" : " not"));
      const QImage image = DrawLinkIndicator(c.phase, connected);
      ASSERT_EQ(image.size(), QSize(16, 16));
      const QRgb pen = connected ? qRgb(0, 128, 0) : qRgb(255, 0, 0);
      const QRgb white = qRgb(255, 255, 255);
      for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
          // The frame is two pixels thick around columns 0 to 14 and rows 3 to 15; strokes fill
          // rows 5 to 12. Phase 15 gives strokes at columns 15 to 19; 16 lies outside, and 17 to
          // 19 wrap to 1 to 3.
          const bool inside_rect = x <= 14 && y >= 3 && y <= 15;
          const bool frame = inside_rect && (x <= 1 || x >= 13 || y <= 4 || y >= 14);
          const bool stroke = c.columns.count(x) && y >= 5 && y <= 12;
          // Only the low 24 bits are compared, so alpha does not count.
          EXPECT_EQ(image.pixel(x, y) & 0xFFFFFF, (frame || stroke ? pen : white) & 0xFFFFFF)
              << "pixel " << x << "," << y;
        }
      }
    }
  }
}

// What the label shows, not what the window thinks it drew.
TEST_F(WindowTest, IndicatorStartsRedWithPhaseZero) {
  // Both sides are converted to ARGB32 so the images compare by pixels; the phase 1 check shows
  // that the comparison can fail.
  const QImage shown = window_->indicator_label()->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
  ASSERT_NE(shown.size(), QSize());
  EXPECT_EQ(shown, DrawLinkIndicator(0, false).convertToFormat(QImage::Format_ARGB32));
  EXPECT_NE(shown, DrawLinkIndicator(1, false).convertToFormat(QImage::Format_ARGB32));
}

// The window with a core: a start-up failure shows in it, and the one-second
// timer loads the day files of a new date.
TEST(WindowWithCoreTest, DayChangeReloadsTheDayFiles) {
  App();
  testing::TempFolder folder;
  testing::HeldPort station(false);
  // The four main ports are 0, and the server host port is the held station port.
  folder.Write("gatesvc.ini", "[main]\nPortTeh=0\nPortJ=0\nPortDevice=0\nPortCommand=0\n"
                              "[ServerHost]\nPort=" + std::to_string(station.port()) + "\n");
  // One second before midnight on 15.03.2008, so a small step of the clock crosses into the next
  // day.
  DateTime now = [] {
    DateTimeParts p;
    p.year = 2008;
    p.month = 3;
    p.day = 15;
    p.hour = 23;
    p.minute = 59;
    p.second = 59;
    return EncodeDateTime(p);
  }();
  auto clock = [&now] { return now; };
  ServiceLog log(folder.path() / kServiceLogFile, false);
  DatabOptions options;
  options.folder = folder.path();
  options.clock = clock;
  TForm1 window(std::make_unique<datab>(options, &log), nullptr, clock);
  ASSERT_FALSE(window.core_failed()) << window.error_label()->text().toStdString();
  EXPECT_TRUE(window.error_label()->isHidden());
  // The next day's file exists before the first tick, so only the change of date can make the
  // window load it.
  folder.Write("temp/dv8_20080316.fm8", "new day");

  window.TickForTest();
  // Still on the same day, this tick loads nothing, and the base name stays empty.
  EXPECT_EQ(window.core()->day_files().Snapshot()->base_name, "");
  // 1.5 / 86400 of a day is 1.5 seconds, which moves the clock to 00:00:00.5 on 16.03.2008.
  now += 1.5 / 86400;  // past midnight
  window.TickForTest();
  EXPECT_EQ(window.day_mark(), now);
  const auto snap = window.core()->day_files().Snapshot();
  // The base name is "dv8_" followed by the new date as yyyymmdd.
  EXPECT_EQ(snap->base_name, "dv8_20080316");
  EXPECT_EQ(std::string(snap->names().begin(), snap->names().end()), "new day");
  EXPECT_TRUE(window.core()->day_files().ready());
}

TEST(WindowWithCoreTest, StartFailureIsShownInTheWindow) {
  App();
  testing::TempFolder folder;
  testing::HeldPort busy(true);
  // PortTeh points at a port that is already held, so the core fails to start, and the error label
  // names that port.
  folder.Write("gatesvc.ini", "[main]\nPortTeh=" + std::to_string(busy.port()) + "\nPortJ=0\nPortDevice=0\nPortCommand=0\n");
  ServiceLog log(folder.path() / kServiceLogFile, false);
  DatabOptions options;
  options.folder = folder.path();
  TForm1 window(std::make_unique<datab>(options, &log));
  EXPECT_TRUE(window.core_failed());
  EXPECT_FALSE(window.error_label()->isHidden());
  EXPECT_TRUE(window.error_label()->text().contains(QString::number(busy.port())));
}

}  // namespace
}  // namespace gate
