#pragma once

// `TForm1`: the technician program's main window, "ЗТР Марво 8 - Мобильный
// техник", client area 1004 x 625. A toolbar of five toggle buttons selects
// the pages by name ("main" with its inner pages "soob" and "to1", "zay",
// "poruch", "setup"); the status bar shows the network indicator, and a
// press on it left of x = 50 switches the network on or off. The window
// creates and starts the network thread `net` and owns the result ring the
// thread posts into:
//  - `Timer1` (10 ms) applies one result per tick; it runs only while
//    results wait, started when the thread posts one;
//  - `Timer2` (1 s) repaints the status bar and, while connected, asks for
//    the request and assignment lists every 5 s.
// The settings page shows "setup.ini" of the given directory with the
// password from the password store, and edits, saves and cancels them.
// Results 1, 3 and 4 go to page "main" (TMainPage), 5 and 6 to pages "zay"
// and "poruch" (TRequestsPage, TAssignmentsPage), whose toolbar labels turn
// red while items wait for their receipt to be confirmed. The window creates
// the dialogs TForm3 and TForm4 after itself; the pages open them.
// Destroying the window ends the thread (at most about a second) before the
// ring goes; nothing is posted after.
// Window thread only.

#include <functional>
#include <memory>
#include <string>

#include <QImage>
#include <QWidget>

#include "platform/date_time.h"
#include "techpad/client/http_client.h"
#include "techpad/client/message_ring.h"
#include "techpad/client/net.h"
#include "techpad/client/object_selection.h"
#include "techpad/client/password_store.h"
#include "techpad/client/settings.h"
#include "techpad/client/tick_clock.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace gate {

class TAssignmentsPage;
class TForm3;
class TForm4;
class TMainPage;
class TRequestsPage;
class TStatusBar;

struct TForm1Options {
  // Where "setup.ini" is read and written: the working directory at start.
  std::string directory;
  std::unique_ptr<HttpClient> http;
  // Must outlive the window; null: no store (the password lives as long as
  // the program).
  PasswordStore* password_store = nullptr;
  // The date-time of the list polls; empty: the local time.
  std::function<DateTime()> clock;
  // The network thread's tick count; null: the monotonic clock.
  TickClock* ticks = nullptr;
};

class TForm1 : public QWidget {
 public:
  static constexpr int kClientWidth = 1004;
  static constexpr int kClientHeight = 625;

  explicit TForm1(TForm1Options options, QWidget* parent = nullptr);
  ~TForm1() override;

  net* network() const { return net_.get(); }
  MessageRing* results() { return &results_; }
  bool connected() const { return connected_; }
  int indicator_step() const { return indicator_step_; }

  // The pages by name.
  QString page_name() const;
  QString inner_page_name() const;
  void SelectPage(const QString& page, const QString& inner = {});
  // As a click on the first toolbar button that shows `page` (or inner page
  // "soob" or "to1") would; false when none does.
  bool OpenPage(const QString& page);

  TMainPage* main_page() const { return main_page_; }
  TRequestsPage* requests_page() const { return requests_page_; }
  TAssignmentsPage* assignments_page() const { return assignments_page_; }
  TForm3* form3() const { return form3_; }
  TForm4* form4() const { return form4_; }
  QLabel* toolbar_label(int index) const { return labels_[index]; }

  TStatusBar* status_bar() const { return status_bar_; }
  QToolButton* toolbar_button(int index) const { return buttons_[index]; }
  QLineEdit* address_edit() const { return address_edit_; }
  QLineEdit* port_edit() const { return port_edit_; }
  QLineEdit* user_edit() const { return user_edit_; }
  QLineEdit* password_edit() const { return password_edit_; }
  QPushButton* edit_button() const { return edit_button_; }
  QPushButton* cancel_button() const { return cancel_button_; }
  QLabel* password_note() const { return password_note_; }
  QTimer* timer1() const { return timer1_; }

  void Timer1TickForTest() { Timer1Timer(); }
  void Timer2TickForTest() { Timer2Timer(); }

 private:
  void BuildToolbar(QWidget* toolbar);
  MainView CurrentMainView() const;
  void PutCommand(std::string message);
  QWidget* BuildSetupPage();
  void StatusBarPress(int x);
  void EditButtonClick();
  void CancelButtonClick();
  void ShowSettings(const NetSettings& s);
  void SetEditMode(bool on);
  void ShowPasswordNote(bool kept);
  void Timer1Timer();
  void Timer2Timer();
  void ApplyResult(const std::string& message);
  void RepaintIndicator();
  DateTime Now() const { return clock_ ? clock_() : NowLocal(); }

  const std::string settings_path_;
  PasswordStore* const password_store_;
  const std::function<DateTime()> clock_;

  // Declared before the thread: the thread posts into it until it is joined.
  MessageRing results_;
  std::unique_ptr<net> net_;

  bool connected_ = false;
  int indicator_step_ = 0;
  DateTime last_list_poll_ = 0;

  QToolButton* buttons_[5] = {};
  QLabel* labels_[5] = {};
  TForm3* form3_ = nullptr;
  TForm4* form4_ = nullptr;
  TMainPage* main_page_ = nullptr;
  TRequestsPage* requests_page_ = nullptr;
  TAssignmentsPage* assignments_page_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QStackedWidget* inner_pages_ = nullptr;
  TStatusBar* status_bar_ = nullptr;
  QLineEdit* address_edit_ = nullptr;
  QLineEdit* port_edit_ = nullptr;
  QLineEdit* user_edit_ = nullptr;
  QLineEdit* password_edit_ = nullptr;
  QPushButton* edit_button_ = nullptr;
  QPushButton* cancel_button_ = nullptr;
  QLabel* password_note_ = nullptr;
  QTimer* timer1_ = nullptr;
  QTimer* timer2_ = nullptr;
};

}  // namespace gate
