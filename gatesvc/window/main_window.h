#pragma once

// `TForm1`: the service's main window, "ЗТР Марво 2008 - Драйвер удаленного
// доступа". It starts the service core at once, shows the start time, a
// randomly chosen five-digit close password and the link indicator, reloads
// the day files at a change of date (a one-second timer), and closes only
// when the close password is typed into `TForm2`. A core that could not
// start is shown in the window with its reason. Destroying the window stops
// the core and waits for it.
// Window thread only; the core's indicator requests are posted to it.

#include <functional>
#include <memory>

#include <QImage>
#include <QString>
#include <QWidget>

#include "gatesvc/core/datab.h"
#include "gatesvc/core/day_change.h"
#include "platform/date_time.h"

class QLabel;
class QTimer;

namespace gate {

class TForm2;

class TForm1 : public QWidget {
 public:
  // `core` may be null: the window alone (tests).
  explicit TForm1(std::unique_ptr<datab> core, QWidget* parent = nullptr,
                  std::function<DateTime()> clock = {});
  ~TForm1() override;

  const QString& close_password() const { return close_password_; }
  DateTime start_time() const { return start_time_; }
  TForm2* close_dialog() const { return form2_; }
  datab* core() const { return core_.get(); }
  bool core_failed() const { return core_failed_; }

  QLabel* start_time_label() const { return start_time_label_; }
  QLabel* password_label() const { return password_label_; }
  QLabel* indicator_label() const { return indicator_label_; }
  QLabel* error_label() const { return error_label_; }
  // The indicator as last drawn.
  const QImage& indicator_image() const { return indicator_image_; }

  // One tick of the day-change timer.
  void TickForTest() { Timer1Timer(); }
  // The day mark (time of the last day change seen).
  DateTime day_mark() const { return day_watch_.mark(); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormCreate();
  void Timer1Timer();
  void RedrawIndicator(IndicatorState state);
  DateTime Now() const { return clock_ ? clock_() : NowLocal(); }

  std::unique_ptr<datab> core_;
  const std::function<DateTime()> clock_;
  DateTime start_time_ = 0;
  DayChangeWatch day_watch_{0};
  QString close_password_;
  bool core_failed_ = false;

  TForm2* form2_ = nullptr;
  QLabel* start_time_label_ = nullptr;
  QLabel* password_label_ = nullptr;
  QLabel* indicator_label_ = nullptr;
  QLabel* error_label_ = nullptr;
  QImage indicator_image_;
  QTimer* timer1_ = nullptr;
};

}  // namespace gate
