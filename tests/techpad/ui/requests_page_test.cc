// Pages "zay" and "poruch" in the window, offscreen: results 5 and 6, the
// buttons of the selected item, commands 5, 6, 8 and 9, TForm3, the
// "Заполните результат" message and the toolbar labels.

#include "techpad/ui/requests_page.h"

#include <atomic>
#include <fstream>

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>

#include "platform/cp1251.h"
#include "techpad/ui/result_forms.h"
#include "tests/techpad/ui/window_fixture.h"
#include "tests/test_support/test_support.h"

namespace gate {
namespace {

// Builds a request whose number is 10000 + n_abs, so n_abs 1 shows as "10001" in column 1; every
// request shares the same object, address, time and text, so only n_abs, sttech and the result
// tell the rows apart.
TechZayavka Request(int32_t n_abs, uint8_t sttech, std::string rez = {}) {
  return TechZayavka{n_abs, 10000 + n_abs, "Obj", "Street", "15.03.2024 9:05:07", "Fix the siren", sttech,
                     std::move(rez)};
}

// Builds one assignment as JSON text by joining strings with no escaping, so the arguments must
// hold no quotes or backslashes; the number is 20000 + n_abs, and the task text "Task n" lets a
// detail edit name the row, as "Task 1" for n_abs 1.
std::string Assignment(int n_abs, const std::string& poluch, const std::string& rez, const std::string& deadline,
                       const std::string& timen = "") {
  return "{\"n_abs\":\"" + std::to_string(n_abs) + "\",\"number\":\"" + std::to_string(20000 + n_abs) +
         "\",\"object\":\"Obj\",\"address\":\"Street\",\"time\":\"" + deadline + "\",\"zad\":\"Task " +
         std::to_string(n_abs) + "\",\"timen\":\"" + timen + "\",\"poluch\":\"" + poluch + "\",\"rez\":\"" + rez +
         "\",\"trez\":\"\"}";
}

// The text colour of a toolbar label, which the tests compare with red (255, 0, 0) and black (0,
// 0, 0).
QColor LabelColour(QLabel* label) { return label->palette().color(QPalette::WindowText); }

// Closes the "Заполните результат" box and records that it showed.
void ExpectFillInResult(bool* shown) {
  // The poll must be armed before the click that shows the box: the box is modal, so the click
  // does not return until the box closes, and the timer closes it from inside the box's own event
  // loop.
  testing::OnNextModal([shown](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Заполните результат"));
    *shown = true;
    // Accepting closes the box, so the blocked click, and with it the test, can go on.
    box->accept();
  });
}

// Uses the shared window fixture, whose clock stands still, so a page changes only when a test
// applies a result; the two accessors reach the "zay" and "poruch" pages.
class RequestsPageTest : public testing::WindowFixture {
 protected:
  TRequestsPage* requests() { return window_->requests_page(); }
  TAssignmentsPage* assignments() { return window_->assignments_page(); }
};

TEST_F(RequestsPageTest, RequestStatesButtonsAndLabel) {
  QTest::mouseClick(window_->toolbar_button(2), Qt::LeftButton);
  EXPECT_FALSE(requests()->confirm_button()->isEnabled());
  EXPECT_FALSE(requests()->result_edit()->isEnabled());
  // Four values of sttech; the table below shows that bit 0 clear (0 and 2) enables confirm and
  // paints the object red, bit 0 set (1) enables done and the result edit, and 3 with a result
  // enables neither and shows the result.
  Apply(RequestListResult({Request(1, 0), Request(2, 1), Request(3, 3, "Replaced"), Request(4, 2)}));
  // The list holds a request with sttech 0, and the label turns red.
  EXPECT_EQ(LabelColour(window_->toolbar_label(2)), QColor(255, 0, 0));
  QTableView* grid = requests()->grid();
  ASSERT_EQ(grid->model()->rowCount(), 4);
  EXPECT_EQ(grid->model()->index(0, 1).data().toString(), "10001");
  EXPECT_EQ(grid->model()->index(0, 4).data().toString(), "15.03.2024 9:05:07");
  const struct {
    int row;
    bool confirm, done;
    const char* result;
    QColor colour;
  } rows[] = {
      {0, true, false, "", QColor(255, 0, 0)},
      {1, false, true, "", QColor(0, 0, 0)},
      {2, false, false, "Replaced", QColor(0, 0, 0)},
      {3, true, false, "", QColor(255, 0, 0)},
  };
  for (const auto& r : rows) {
    // Selecting a row refills the buttons and the detail edits from that item; detail 0 holds
    // n_abs, which is row + 1 here.
    grid->selectRow(r.row);
    EXPECT_EQ(requests()->confirm_button()->isEnabled(), r.confirm) << r.row;
    EXPECT_EQ(requests()->done_button()->isEnabled(), r.done) << r.row;
    EXPECT_EQ(requests()->result_edit()->isEnabled(), r.done) << r.row;
    EXPECT_EQ(requests()->result_edit()->text(), r.result) << r.row;
    // The colour is read through the model's foreground role for column 2, not from the widget.
    EXPECT_EQ(grid->model()->index(r.row, 2).data(Qt::ForegroundRole).value<QColor>(), r.colour) << r.row;
    EXPECT_EQ(requests()->detail_edit(0)->text(), QString::number(r.row + 1));
  }
  EXPECT_EQ(requests()->detail_edit(4)->text(), "15.03.2024 9:05:07");
  EXPECT_EQ(requests()->detail_edit(5)->text(), "Fix the siren");

  // sttech 2 alone does not turn the label red.
  Apply(RequestListResult({Request(4, 2), Request(2, 1)}));
  EXPECT_EQ(LabelColour(window_->toolbar_label(2)), QColor(0, 0, 0));
  // The current row (3) came back as the last row.
  EXPECT_EQ(requests()->detail_edit(0)->text(), "2");
}

TEST_F(RequestsPageTest, ConfirmAndDoneSendCommands) {
  // Row 0 is current once the list comes, so confirm acts on n_abs 7 without a selectRow.
  Apply(RequestListResult({Request(7, 0), Request(8, 1)}));
  QTest::mouseClick(requests()->confirm_button(), Qt::LeftButton);
  Command c = SentCommand();
  EXPECT_EQ(c.code, CommandCode::kPZayavka);
  // The command's value is the request's n_abs, not its row or its number.
  EXPECT_EQ(c.value, 7);
  // Nothing changes on the page until the list comes back.
  EXPECT_TRUE(requests()->confirm_button()->isEnabled());

  // Row 1 has sttech 1, so done and the result edit are enabled.
  requests()->grid()->selectRow(1);
  bool shown = false;
  // Armed before the click: with an empty result edit, done shows the message instead of sending.
  ExpectFillInResult(&shown);
  QTest::mouseClick(requests()->done_button(), Qt::LeftButton);
  EXPECT_TRUE(shown);
  // NothingSent counts the network thread's command ring, so a refused done leaves it at zero.
  EXPECT_TRUE(NothingSent());

  // 300 characters typed come out as a 255-byte text, so the result is cut to 255 bytes on its way
  // into the command.
  requests()->result_edit()->setText(QString(300, QChar(u'я')));
  QTest::mouseClick(requests()->done_button(), Qt::LeftButton);
  c = SentCommand();
  EXPECT_EQ(c.code, CommandCode::kRZayavka);
  EXPECT_EQ(c.value, 8);
  EXPECT_EQ(c.text, std::string(255, '\xFF'));

  // A typed result is emptied by the next list.
  requests()->result_edit()->setText("half typed");
  Apply(RequestListResult({Request(7, 0), Request(8, 1)}));
  EXPECT_TRUE(requests()->result_edit()->text().isEmpty());
}

TEST_F(RequestsPageTest, AssignmentsDetailsAndNotAssignedTime) {
  // now_ is in days, as the fixture's kSecond of 1 / 86400 shows; the deadlines below are compared
  // with it to find the overdue rows.
  now_ = 45370.5;  // 19.03.2024 12:00
  // Row 0 has no poluch, rows 1 and 2 have a deadline before now_, only row 2 has a result, and
  // row 3 has a deadline given as a date with no time.
  Apply(AssignmentListResult("[" + Assignment(1, "", "", "20.03.2024 18:00:00") + "," +
                             Assignment(2, "19.03.2024 9:00:00", "", "18.03.2024 18:00:00", "18.03.2024 9:00:00") +
                             "," + Assignment(3, "19.03.2024 9:00:00", "Done", "18.03.2024 18:00:00") + "," +
                             Assignment(4, "19.03.2024 9:00:00", "", "21.03.2024") + "]"));
  EXPECT_EQ(LabelColour(window_->toolbar_label(3)), QColor(255, 0, 0));
  QTableView* grid = assignments()->grid();
  ASSERT_EQ(grid->model()->rowCount(), 4);
  // Column 5 shows timen, or "Не назначено" when timen is empty, as in row 0.
  EXPECT_EQ(grid->model()->index(0, 5).data().toString(), QStringLiteral("Не назначено"));
  EXPECT_EQ(grid->model()->index(1, 5).data().toString(), "18.03.2024 9:00:00");
  // A deadline with no time is shown as given, not widened to a time.
  EXPECT_EQ(grid->model()->index(3, 4).data().toString(), "21.03.2024");
  const struct {
    int row;
    bool confirm, done;
    const char* result;
    QColor colour;
  } rows[] = {
      {0, true, false, "", QColor(255, 0, 0)},      // not confirmed
      {1, false, true, "", QColor(255, 0, 0)},      // overdue, no result
      {2, false, false, "Done", QColor(0, 0, 0)},   // overdue, done
      {3, false, true, "", QColor(0, 0, 0)},        // in time
  };
  for (const auto& r : rows) {
    // Unlike the requests page, the result edit's enabled state is not checked here, and the
    // colour is read from column 1.
    grid->selectRow(r.row);
    EXPECT_EQ(assignments()->confirm_button()->isEnabled(), r.confirm) << r.row;
    EXPECT_EQ(assignments()->done_button()->isEnabled(), r.done) << r.row;
    EXPECT_EQ(assignments()->result_edit()->text(), r.result) << r.row;
    EXPECT_EQ(grid->model()->index(r.row, 1).data(Qt::ForegroundRole).value<QColor>(), r.colour) << r.row;
  }
  // Row 0 is the unassigned one: detail 4 repeats the not-assigned text, 5 holds the deadline and
  // 6 the task.
  grid->selectRow(0);
  EXPECT_EQ(assignments()->detail_edit(4)->text(), QStringLiteral("Не назначено"));
  EXPECT_EQ(assignments()->detail_edit(5)->text(), "20.03.2024 18:00:00");
  EXPECT_EQ(assignments()->detail_edit(6)->text(), "Task 1");

  // An empty list empties the page and the label turns black.
  Apply(AssignmentListResult(""));
  // The grid keeps one blank row rather than none, while the details and confirm are cleared.
  EXPECT_EQ(grid->model()->rowCount(), 1);
  EXPECT_TRUE(assignments()->detail_edit(6)->text().isEmpty());
  EXPECT_FALSE(assignments()->confirm_button()->isEnabled());
  EXPECT_EQ(LabelColour(window_->toolbar_label(3)), QColor(0, 0, 0));
}

TEST_F(RequestsPageTest, AssignmentDoneThroughTForm3) {
  // Assignment 5 has no poluch and is confirmed; assignment 6 has one and is finished through
  // TForm3.
  Apply(AssignmentListResult(Assignment(5, "", "", "") + Assignment(6, "19.03.2024 9:00:00", "", "")));
  QTest::mouseClick(assignments()->confirm_button(), Qt::LeftButton);
  Command c = SentCommand();
  // Confirming an assignment sends kPPoruch with its n_abs, as kPZayavka does for a request.
  EXPECT_EQ(c.code, CommandCode::kPPoruch);
  EXPECT_EQ(c.value, 5);

  assignments()->grid()->selectRow(1);
  // TForm3 is the window's own dialog, shown again at each done click, so the actions below check
  // the state it keeps between uses.
  TForm3* form = window_->form3();
  // Cancel sends nothing.
  testing::OnNextModal([form](QWidget* modal) {
    EXPECT_EQ(modal, form);
    EXPECT_EQ(form->assignment_edit()->text(), "Task 6");
    QTest::keyClicks(form->result_edit(), "typed");
    QTest::mouseClick(form->cancel_button(), Qt::LeftButton);
  });
  QTest::mouseClick(assignments()->done_button(), Qt::LeftButton);
  EXPECT_TRUE(NothingSent());

  // OK with an empty result: refused.
  bool shown = false;
  // Text typed in the cancelled use must be gone and the focus must be in the result edit.
  testing::OnNextModal([form, &shown](QWidget*) {
    EXPECT_TRUE(form->result_edit()->text().isEmpty());  // emptied for each use
    EXPECT_TRUE(form->result_edit()->hasFocus());
    // A second poll is armed from inside the first one's action, because the message box that OK
    // shows is a further modal on top of TForm3.
    ExpectFillInResult(&shown);
    QTest::mouseClick(form->ok_button(), Qt::LeftButton);
  });
  QTest::mouseClick(assignments()->done_button(), Qt::LeftButton);
  EXPECT_TRUE(shown);
  EXPECT_TRUE(NothingSent());

  testing::OnNextModal([form](QWidget*) {
    form->result_edit()->insert(QStringLiteral("Заменён датчик"));
    QTest::mouseClick(form->ok_button(), Qt::LeftButton);
  });
  QTest::mouseClick(assignments()->done_button(), Qt::LeftButton);
  c = SentCommand();
  EXPECT_EQ(c.code, CommandCode::kRPoruch);
  EXPECT_EQ(c.value, 6);
  // The command holds the Ansi conversion of the typed text, not its UTF-8 bytes.
  EXPECT_EQ(c.text, Ansi("Заменён датчик"));
}

}  // namespace
}  // namespace gate

namespace gate {
namespace {

// The window with its network thread on the real clock and an endpoint in
// memory that keeps one request's state: the list polled while connected,
// the confirmation sent, the list asked again 2 s after the reply, and the
// buttons of the confirmed request.
TEST(RequestsThroughTheNetworkThread, ConfirmedRequestComesBackReceived) {
  // This test builds its own window instead of using the fixture and leaves clock and ticks unset,
  // so the network thread polls by itself.
  testing::App();
  testing::TempFolder folder;
  // The user and password here are the ones expected in the posted confirmation below.
  std::ofstream(folder.path() / "setup.ini", std::ios::binary)
      << "[ServerHost]\r\nAddress=127.0.0.1\r\nPort=12001\r\nUser=ivanov\r\nPassword=1234\r\n";
  auto http = std::make_unique<FakeHttpClient>();
  FakeHttpClient* endpoint = http.get();
  // The request's state lives with the responder; it is atomic because the responder may run on a
  // thread other than the test's.
  std::atomic<int> sttech{0};
  endpoint->SetResponder([&sttech](const std::string& body, std::string* reply) {
    // Replies are chosen by the command name found in the body; any other body gets an empty
    // reply, still with success.
    if (body.find("\"GetObjectsObsl\"") != std::string::npos) {
      *reply = R"({"data":[{"name":"Obj","address":"Street","number":"10001","obsl":"1","instr":"0"}]})";
    } else if (body.find("\"GetZayavki\"") != std::string::npos) {
      *reply = R"([{"n_abs":"7","number":"10001","object":"Obj","address":"Street","time":"15.03.2024 9:05:07",)"
               R"("text":"Fix the siren","sttech":")" +
               std::to_string(sttech.load()) + R"(","rez":""}])";
    } else if (body.find("\"PZayavka\"") != std::string::npos && body.find("\"n_abs\":\"7\"") != std::string::npos) {
      // Only a PZayavka for n_abs 7 changes the state, so each later GetZayavki reports sttech 1.
      sttech = 1;
      *reply = "ok";
    }
    return true;
  });
  FakePasswordStore store;
  TForm1Options options;
  options.directory = folder.path().string();
  options.http = std::move(http);
  options.password_store = &store;
  TForm1 window(std::move(options));
  window.show();
  // The requests page is shown before the network is switched on.
  QTest::mouseClick(window.toolbar_button(2), Qt::LeftButton);
  window.network()->SetEnabled(true);

  TRequestsPage* page = window.requests_page();
  // The wait allows for a list poll on the network thread's own schedule.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page->items().empty(); }, 15000));
  EXPECT_EQ(window.toolbar_label(2)->palette().color(QPalette::WindowText), QColor(255, 0, 0));
  ASSERT_TRUE(page->confirm_button()->isEnabled());
  QTest::mouseClick(page->confirm_button(), Qt::LeftButton);
  // The click only queues PZayavka; sttech 1 shows up only after a later GetZayavki, so this waits
  // for a whole round trip.
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->items()[0].sttech == 1; }, 15000));
  EXPECT_FALSE(page->confirm_button()->isEnabled());
  EXPECT_TRUE(page->done_button()->isEnabled());
  EXPECT_EQ(window.toolbar_label(2)->palette().color(QPalette::WindowText), QColor(0, 0, 0));
  bool confirmation_posted = false;
  // posts() holds every body sent; matching the exact confirmation text checks the field order and
  // that user and password came from setup.ini.
  for (const std::string& post : endpoint->posts()) {
    confirmation_posted = confirmation_posted ||
                          post == R"({"command":"PZayavka","user":"ivanov","password":"1234","n_abs":"7"})";
  }
  EXPECT_TRUE(confirmation_posted);
}

}  // namespace
}  // namespace gate
