/*
 * Builds the technician window's widgets and carries data between the network thread and the
 * pages. The constructor lays out the toolbar, the stacked pages and the status bar, starts
 * `net_`, and loads the settings into both the thread and the setup page. Each post into
 * `results_` queues a start of Timer1 on the window thread. Each Timer1 tick then takes one
 * message, and ApplyResult routes it by its first byte. Commands from every page go through
 * PutCommand into the thread, and Timer2 adds the periodic list requests while connected.
 */
#include "techpad/ui/main_window.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/cp1251.h"
#include "techpad/client/messages.h"
#include "techpad/ui/main_page.h"
#include "techpad/ui/net_indicator.h"
#include "techpad/ui/requests_page.h"
#include "techpad/ui/result_forms.h"
#include "techpad/ui/status_bar.h"
#include "techpad/ui/toolbar_pictures.h"

namespace gate {
namespace {

const QColor kPanelColour(233, 241, 250);
constexpr int kSwitchWidth = 50;
// Five seconds as a fraction of a day, the unit the DateTime values are compared in here: 5 /
// 86400 is about 0.0000579.
constexpr DateTime kListPollInterval = 5.0 / 86400.0;

// Converts the CP1251 bytes kept in the settings to Qt text via UTF-8; ToAnsi below goes the other
// way.
QString AnsiText(const std::string& text) { return QString::fromStdString(Cp1251ToUtf8(text)); }
std::string ToAnsi(const QString& text) { return Utf8ToCp1251(text.toStdString()); }

// setAutoFillBackground is what makes the Window colour show; without it a child widget does not
// paint the palette's background.
void Paint(QWidget* w, const QColor& colour) {
  QPalette palette = w->palette();
  palette.setColor(QPalette::Window, colour);
  w->setPalette(palette);
  w->setAutoFillBackground(true);
}

// SelectByName finds pages by objectName alone, so this name is the page's only key.
QWidget* NamedPage(const char* name) {
  auto* page = new QWidget;
  page->setObjectName(QString::fromLatin1(name));
  return page;
}

// The toolbar labels "Заявки" and "Поручения" signal items that wait.
void SetLabelRed(QLabel* label, bool red) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, red ? QColor(255, 0, 0) : QColor(0, 0, 0));
  label->setPalette(palette);
}

// Linear search by objectName; an unknown name leaves the current page as it was.
void SelectByName(QStackedWidget* stack, const QString& name) {
  for (int i = 0; i < stack->count(); ++i) {
    if (stack->widget(i)->objectName() == name) {
      stack->setCurrentIndex(i);
      return;
    }
  }
}

// One toolbar button: its widget name, caption, picture, the outer page it opens and the main
// page's inner page (null for pages without one).
struct ToolbarEntry {
  const char* object_name;
  const char* caption;
  ToolbarPicture picture;
  const char* page;
  const char* inner;
};

// Left to right, as the technician sees them.
const ToolbarEntry kToolbar[] = {
    {"SpeedButton1", "События", ToolbarPicture::kEvents, "main", "soob"},
    {"SpeedButton4", "Карточка ТО1", ToolbarPicture::kCard, "main", "to1"},
    {"SpeedButton3", "Заявки", ToolbarPicture::kRequests, "zay", nullptr},
    {"SpeedButton6", "Поручения", ToolbarPicture::kAssignments, "poruch", nullptr},
    {"SpeedButton2", "Настройки", ToolbarPicture::kSettings, "setup", nullptr},
};

}  // namespace

TForm1::TForm1(TForm1Options options, QWidget* parent)
    : QWidget(parent),
      settings_path_(SettingsPath(options.directory)),
      password_store_(options.password_store),
      clock_(std::move(options.clock)) {
  setWindowTitle(QStringLiteral("ЗТР Марво 8 - Мобильный техник"));
  setFont(QFont(QStringLiteral("Tahoma"), 8));
  resize(kClientWidth, kClientHeight);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* toolbar = new QFrame;
  toolbar->setObjectName(QStringLiteral("toolbar"));
  toolbar->setFixedHeight(85);
  Paint(toolbar, kPanelColour);
  BuildToolbar(toolbar);
  layout->addWidget(toolbar);

  // The dialogs come after the window, as the pages open them.
  form3_ = new TForm3(this);
  form4_ = new TForm4(this);
  const auto put = [this](std::string message) { PutCommand(std::move(message)); };
  const auto now = [this] { return Now(); };
  pages_ = new QStackedWidget;
  // The view hook reads the toolbar buttons, so the main page can tell whether the events or the
  // card view is showing; form4_ is created first because its pointer goes into these hooks.
  main_page_ = new TMainPage({put, now, [this] { return CurrentMainView(); }, form4_});
  // The inner stack belongs to the main page; this pointer lets SelectPage and inner_page_name
  // reach it.
  inner_pages_ = main_page_->inner_pages();
  pages_->addWidget(main_page_);
  pages_->addWidget(BuildSetupPage());
  requests_page_ = new TRequestsPage(put);
  pages_->addWidget(requests_page_);
  assignments_page_ = new TAssignmentsPage(put, now, form3_);
  pages_->addWidget(assignments_page_);
  layout->addWidget(pages_, 1);

  status_bar_ = new TStatusBar;
  status_bar_->SetOnPress([this](int x) { StatusBarPress(x); });
  layout->addWidget(status_bar_);

  // Timer1 is not started here; only a post into the ring starts it.
  timer1_ = new QTimer(this);
  timer1_->setInterval(10);
  connect(timer1_, &QTimer::timeout, this, [this] { Timer1Timer(); });
  timer2_ = new QTimer(this);
  timer2_->setInterval(1000);
  connect(timer2_, &QTimer::timeout, this, [this] { Timer2Timer(); });

  // Start-up: the result ring wakes Timer1, the thread starts switched off,
  // the settings go to the thread and the settings page.
  results_.SetOnPut([this] {
    // The post may come from the network thread, so the start is queued onto the window thread,
    // where QTimer is used; the isActive check leaves a timer that is already running alone.
    QMetaObject::invokeMethod(
        this, [this] {
          if (!timer1_->isActive()) timer1_->start();
        },
        Qt::QueuedConnection);
  });
  // The thread gets the ring's address, which is why results_ is declared before net_ and is
  // destroyed after it.
  net_ = std::make_unique<net>(std::move(options.http), &results_, options.ticks);
  net_->Start();
  const LoadedSettings loaded = LoadSettings(settings_path_, password_store_);
  net_->SetSettings(loaded.settings);
  ShowSettings(loaded.settings);
  if (loaded.password_source == PasswordSource::kFileOnly) {
    password_note_->setText(QStringLiteral("Хранилище паролей недоступно: пароль пока остаётся в setup.ini."));
  }
  // The fields start read-only until the edit button is pressed.
  SetEditMode(false);

  // setChecked emits no clicked signal, so the matching page is selected explicitly on the next
  // line.
  buttons_[0]->setChecked(true);
  SelectPage(QStringLiteral("main"), QStringLiteral("soob"));
  RepaintIndicator();
  timer2_->start();
}

TForm1::~TForm1() {
  // The thread goes first: it may be posting into the ring.
  net_.reset();
}

void TForm1::BuildToolbar(QWidget* toolbar) {
  auto* group = new QButtonGroup(this);
  group->setExclusive(true);
  QFont caption_font(QStringLiteral("Tahoma"));
  caption_font.setPixelSize(9);
  // Buttons sit 84 px apart, 73 wide, with captions 4 px further left and 81 wide; for example,
  // button 2 starts at x = 176 and its label at x = 172.
  for (int i = 0; i < 5; ++i) {
    const ToolbarEntry& e = kToolbar[i];
    auto* button = new QToolButton(toolbar);
    button->setObjectName(QString::fromLatin1(e.object_name));
    button->setCheckable(true);
    button->setAutoRaise(true);
    button->setGeometry(8 + i * 84, 4, 73, 57);
    button->setIcon(QIcon(DrawToolbarPicture(e.picture, 56, 46)));
    button->setIconSize(QSize(56, 46));
    // Button ids equal their kToolbar index, the same index used for buttons_ and labels_;
    // ApplyResult relies on labels 2 and 3, and CurrentMainView on buttons 0 and 1.
    group->addButton(button, i);
    buttons_[i] = button;
    const QString page = QString::fromLatin1(e.page);
    const QString inner = e.inner ? QString::fromLatin1(e.inner) : QString();
    // The names are captured by value, so each lambda keeps its own copy after the loop.
    connect(button, &QToolButton::clicked, this, [this, page, inner] { SelectPage(page, inner); });

    auto* label = new QLabel(QString::fromUtf8(e.caption), toolbar);
    label->setObjectName(QStringLiteral("Label") + QString::fromLatin1(e.object_name));
    label->setFont(caption_font);
    label->setAlignment(Qt::AlignCenter);
    label->setGeometry(8 + i * 84 - 4, 64, 81, 14);
    labels_[i] = label;
  }
}

QWidget* TForm1::BuildSetupPage() {
  QWidget* page = NamedPage("setup");
  Paint(page, kPanelColour);
  const char* captions[] = {"Адрес сервера", "Порт сервера", "Имя пользователя", "Пароль пользователя"};
  // Pointers to the member fields let the loop create each edit and store it in its field.
  QLineEdit** edits[] = {&address_edit_, &port_edit_, &user_edit_, &password_edit_};
  for (int i = 0; i < 4; ++i) {
    auto* label = new QLabel(QString::fromUtf8(captions[i]), page);
    // Rows are 48 px apart, each edit 18 px below its caption; the fourth edit ends at 38 + 144 +
    // 22 = 204, above the buttons at y = 220.
    label->setGeometry(24, 20 + i * 48, 250, 16);
    auto* edit = new QLineEdit(page);
    edit->setGeometry(24, 38 + i * 48, 250, 22);
    *edits[i] = edit;
  }
  // Shown as dots: the password is a secret even on the technician's screen.
  password_edit_->setEchoMode(QLineEdit::Password);

  QFont bold = font();
  bold.setBold(true);
  edit_button_ = new QPushButton(QStringLiteral("Редактировать"), page);
  edit_button_->setObjectName(QStringLiteral("EditButton"));
  edit_button_->setFlat(true);
  edit_button_->setFont(bold);
  edit_button_->setStyleSheet(QStringLiteral("color: navy;"));
  edit_button_->setGeometry(24, 220, 120, 26);
  connect(edit_button_, &QPushButton::clicked, this, [this] { EditButtonClick(); });
  cancel_button_ = new QPushButton(QStringLiteral("Отменить"), page);
  cancel_button_->setObjectName(QStringLiteral("CancelButton"));
  cancel_button_->setFlat(true);
  cancel_button_->setFont(bold);
  cancel_button_->setStyleSheet(QStringLiteral("color: green;"));
  cancel_button_->setGeometry(154, 220, 120, 26);
  connect(cancel_button_, &QPushButton::clicked, this, [this] { CancelButtonClick(); });

  password_note_ = new QLabel(page);
  password_note_->setGeometry(24, 256, 600, 16);
  return page;
}

// Relies on the stack being non-empty; the constructor adds four pages.
QString TForm1::page_name() const { return pages_->currentWidget()->objectName(); }

QString TForm1::inner_page_name() const { return inner_pages_->currentWidget()->objectName(); }

void TForm1::SelectPage(const QString& page, const QString& inner) {
  SelectByName(pages_, page);
  // Only the main page's entries carry an inner name, so opening another page keeps the inner
  // page's last choice.
  if (!inner.isEmpty()) SelectByName(inner_pages_, inner);
}

// Matches either the outer or the inner name, so "main" finds button 0 first; click() runs the
// same clicked handler and moves the exclusive group as a user press would.
bool TForm1::OpenPage(const QString& page) {
  for (int i = 0; i < 5; ++i) {
    const ToolbarEntry& e = kToolbar[i];
    if (page != QString::fromLatin1(e.page) && !(e.inner && page == QString::fromLatin1(e.inner))) continue;
    buttons_[i]->click();
    return true;
  }
  return false;
}

void TForm1::ShowSettings(const NetSettings& s) {
  address_edit_->setText(AnsiText(s.address));
  port_edit_->setText(AnsiText(s.port));
  user_edit_->setText(AnsiText(s.user));
  password_edit_->setText(AnsiText(s.password));
}

// The cancel button's visibility doubles as the edit-mode flag that EditButtonClick reads.
void TForm1::SetEditMode(bool on) {
  edit_button_->setText(on ? QStringLiteral("Сохранить") : QStringLiteral("Редактировать"));
  cancel_button_->setVisible(on);
  for (QLineEdit* e : {address_edit_, port_edit_, user_edit_, password_edit_}) e->setReadOnly(!on);
}

void TForm1::ShowPasswordNote(bool kept) {
  password_note_->setText(kept ? QString()
                               : QStringLiteral("Хранилище паролей недоступно: пароль хранится только до "
                                                "закрытия программы."));
}

void TForm1::EditButtonClick() {
  // The first press only unlocks the fields; the second press, with cancel showing, saves.
  if (cancel_button_->isHidden()) {
    SetEditMode(true);
    return;
  }
  NetSettings s;
  s.address = ToAnsi(address_edit_->text());
  s.port = ToAnsi(port_edit_->text());
  s.user = ToAnsi(user_edit_->text());
  s.password = ToAnsi(password_edit_->text());
  // No request starts between the old and the new values.
  const bool was_enabled = net_->enabled();
  net_->SetEnabled(false);
  net_->SetSettings(s);
  // Restoring the previous state means saving never switches the network on by itself.
  net_->SetEnabled(was_enabled);
  bool kept = false;
  // kept comes back false when the store did not take the password, and the note then says it
  // lasts only until the program closes.
  SaveSettings(settings_path_, s, password_store_, &kept);
  ShowPasswordNote(kept);
  SetEditMode(false);
}

void TForm1::CancelButtonClick() {
  // Cancelling discards the edits by reloading the file, not by reading the thread's copy.
  LoadedSettings loaded = LoadSettings(settings_path_, password_store_);
  // Without a store the password saved last lives in the thread only.
  if (loaded.password_source == PasswordSource::kNone) loaded.settings.password = net_->settings().password;
  ShowSettings(loaded.settings);
  SetEditMode(false);
}

void TForm1::StatusBarPress(int x) {
  // Only the leftmost 50 px of the status bar act as the network switch; presses further right are
  // ignored.
  if (x >= kSwitchWidth) return;
  net_->SetEnabled(!net_->enabled());
  RepaintIndicator();
}

void TForm1::RepaintIndicator() {
  status_bar_->SetIndicator(DrawNetIndicator(indicator_step_, net_->enabled(), connected_,
                                             TStatusBar::kIndicatorWidth, TStatusBar::kHeight));
}

void TForm1::Timer1Timer() {
  std::string message;
  if (!results_.Take(&message)) {
    // Nothing waits: the timer sleeps until the thread posts again.
    timer1_->stop();
    return;
  }
  // One message is applied per 10 ms tick, so a burst of n results drains in about n ticks.
  ApplyResult(message);
}

void TForm1::ApplyResult(const std::string& message) {
  // An empty message has no kind byte and is dropped.
  if (message.empty()) return;
  switch (static_cast<ResultKind>(message[0])) {
    case ResultKind::kConnected:
    case ResultKind::kNotConnected:
      // Every connection report, good or bad, advances the animation through steps 0..16 and
      // wraps, so step 16 becomes 0.
      indicator_step_ = (indicator_step_ + 1) % kNetIndicatorSteps;
      connected_ = static_cast<ResultKind>(message[0]) == ResultKind::kConnected;
      RepaintIndicator();
      break;
    case ResultKind::kObjects:
      main_page_->ApplyObjects(message);
      break;
    case ResultKind::kCard:
      main_page_->ApplyCard(message);
      break;
    case ResultKind::kEvents:
      main_page_->ApplyEvents(message);
      break;
    case ResultKind::kRequests:
      requests_page_->ApplyRequests(message);
      // The label colour is refreshed after each list so that it follows the page's waiting state.
      SetLabelRed(labels_[2], requests_page_->waiting());
      break;
    case ResultKind::kAssignments:
      assignments_page_->ApplyAssignments(message);
      SetLabelRed(labels_[3], assignments_page_->waiting());
      break;
    // Unknown kinds are ignored.
    default:
      break;
  }
}

// Returns kOther whenever neither of the first two buttons is checked, that is, on "zay", "poruch"
// or "setup".
MainView TForm1::CurrentMainView() const {
  if (buttons_[0]->isChecked()) return MainView::kEvents;
  if (buttons_[1]->isChecked()) return MainView::kCard;
  return MainView::kOther;
}

void TForm1::PutCommand(std::string message) { net_->PutCommand(std::move(message)); }

void TForm1::Timer2Timer() {
  RepaintIndicator();
  const DateTime now = Now();
  // last_list_poll_ starts at 0, so the first tick while connected polls at once; while
  // disconnected the time is not advanced.
  if (now > last_list_poll_ + kListPollInterval && connected_) {
    last_list_poll_ = now;
    // The same Command is reused for both requests; only its code changes between the two writes.
    Command list;
    list.code = CommandCode::kGetZayavki;
    net_->PutCommand(WriteCommand(list));
    list.code = CommandCode::kGetPoruch;
    net_->PutCommand(WriteCommand(list));
  }
}

}  // namespace gate
