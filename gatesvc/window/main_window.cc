/*
 * Builds the main window, makes the close password and runs the service core for the window's
 * lifetime. The constructor lays out the labels and the one-second timer, then FormCreate fills
 * them and starts the core. The core's indicator observer posts redraws to the window thread. The
 * timer asks the day watch about a date change before reloading the day files, and closeEvent lets
 * the window close only through TForm2. The destructor stops the core before clearing the
 * observer.
 */
#include "gatesvc/window/main_window.h"

#include <random>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>

#include "gatesvc/core/close_password.h"
#include "gatesvc/window/link_indicator.h"
#include "gatesvc/window/password_dialog.h"

namespace gate {

TForm1::TForm1(std::unique_ptr<datab> core, QWidget* parent, std::function<DateTime()> clock)
    : QWidget(parent), core_(std::move(core)), clock_(std::move(clock)) {
  setWindowTitle(QStringLiteral("ЗТР Марво 2008 - Драйвер удаленного доступа"));
  auto* layout = new QGridLayout(this);
  start_time_label_ = new QLabel(this);
  password_label_ = new QLabel(this);
  indicator_label_ = new QLabel(this);
  indicator_label_->setFixedSize(kIndicatorSize, kIndicatorSize);
  error_label_ = new QLabel(this);
  error_label_->setWordWrap(true);
  error_label_->setStyleSheet(QStringLiteral("color: rgb(255, 0, 0);"));
  error_label_->hide();
  layout->addWidget(new QLabel(QStringLiteral("Дата и время запуска"), this), 0, 0);
  layout->addWidget(start_time_label_, 0, 1);
  layout->addWidget(new QLabel(QStringLiteral("Пароль для закрытия"), this), 1, 0);
  layout->addWidget(password_label_, 1, 1);
  layout->addWidget(new QLabel(QStringLiteral("Связь с сервером сообщений"), this), 2, 0);
  layout->addWidget(indicator_label_, 2, 1);
  layout->addWidget(error_label_, 3, 0, 1, 2);

  timer1_ = new QTimer(this);
  timer1_->setInterval(1000);
  connect(timer1_, &QTimer::timeout, this, [this] { Timer1Timer(); });
  // FormCreate runs last, once every label and the timer it uses exist.
  FormCreate();
}

void TForm1::FormCreate() {
  // 1. Start time and day mark.
  start_time_ = Now();
  day_watch_ = DayChangeWatch(start_time_);
  // The formatted date and time text is taken as Latin-1.
  start_time_label_->setText(QString::fromLatin1(
      (FormatShortDate(start_time_) + " " + FormatLongTime(start_time_)).c_str()));

  // 2. The close password.
  std::random_device seed;
  std::mt19937 random(seed());
  // A fresh random_device seed is used at each start; TForm2 receives its own copy of the password
  // to compare with.
  close_password_ = QString::fromLatin1(MakeClosePassword(random).c_str());
  password_label_->setText(close_password_);
  form2_ = new TForm2(close_password_, this);
  form2_->setWindowFlag(Qt::Dialog);

  // A default-constructed state draws the indicator before the core reports anything, so the label
  // does not start empty.
  RedrawIndicator({});
  timer1_->start();

  // 3-4. The core: "temp/" under its folder is made by its start-up.
  if (!core_) return;
  // Called on the link thread: only post to the window thread. The core is
  // stopped and the observer cleared before the window goes, and Qt drops
  // posted calls of a window that is gone.
  core_->SetIndicatorObserver([this](IndicatorState state) {
    // The state is captured by value, so the posted call does not read the link thread's data.
    QMetaObject::invokeMethod(this, [this, state] { RedrawIndicator(state); },
                              Qt::QueuedConnection);
  });
  std::string error;
  if (!core_->Start(&error)) {
    // The window stays open after a failed start, and core_failed_ and the red label report the
    // failure.
    core_failed_ = true;
    error_label_->setText(QStringLiteral("Служба не запущена: ") + QString::fromUtf8(error.c_str()));
    error_label_->show();
  }
}

TForm1::~TForm1() {
  // FormDestroy: stop the core and wait until it has ended.
  if (core_) {
    // Stop waits for the core to end, so no observer call is still running when the observer is
    // cleared next.
    core_->Stop();
    core_->SetIndicatorObserver(nullptr);
  }
}

void TForm1::Timer1Timer() {
  // The day files are reloaded only when the watch reports a change of date.
  if (!day_watch_.Check(Now())) return;
  if (core_) core_->ReloadDayFiles();
}

void TForm1::RedrawIndicator(IndicatorState state) {
  indicator_image_ = DrawLinkIndicator(state.phase, state.connected);
  indicator_label_->setPixmap(QPixmap::fromImage(indicator_image_));
}

void TForm1::closeEvent(QCloseEvent* event) {
  switch (form2_->exec()) {
    case TForm2::kOk:
      event->accept();
      return;
    case TForm2::kRetry:
      // A wrong password only shows a message; the close is refused and the user may try again.
      QMessageBox::information(this, QCoreApplication::applicationName(), QStringLiteral("Не правильный пароль."));
      break;
    default:
      break;
  }
  // A wrong password and Cancel both end here, keeping the window open.
  event->ignore();
}

}  // namespace gate
