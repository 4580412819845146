// Page "main" in the window, offscreen: the object list from result 1, the
// header, the events and card requests with their pending flags, results 3
// and 4, the end of maintenance through TForm4 and of instruction.

#include "techpad/ui/main_page.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTimeEdit>
#include <QToolButton>

#include "platform/cp1251.h"
#include "techpad/ui/object_models.h"
#include "techpad/ui/result_forms.h"
#include "tests/techpad/ui/window_fixture.h"

namespace gate {
namespace {

// Name and address are built from the number; obsl defaults to 1, so the end-of-maintenance button
// is enabled unless told otherwise.
TechObject Listed(const std::string& number, uint8_t obsl = 1, uint8_t instr = 0) {
  return TechObject{"Obj " + number, "Street " + number, number, obsl, instr};
}

// Builds the events result text for one object, one event per sm with that Sm and a time from its
// last digit; passes kestor through as given.
std::string EventsFor(const std::string& number, std::vector<int> sms, const std::string& kestor = "0") {
  TechEventsReply r;
  r.time_o = "1:30:00";
  r.version = "18";
  r.kestor = kestor;
  // The 16 repeaters r0 to r15 are filled only for exactly "1"; the "1 " in
  // HeaderWithAndWithoutRepeaters gets none.
  if (kestor == "1") {
    for (int i = 0; i < 16; ++i) r.repeaters[static_cast<size_t>(i)] = "r" + std::to_string(i);
  }
  for (const int sm : sms) {
    r.events.push_back(TechEvent{"10:00:0" + std::to_string(sm % 10), "Alarm", "event " + std::to_string(sm),
                                 "0000FF", "FFFFFF", std::to_string(sm)});
  }
  return EventsResult(number, r);
}

class MainPageTest : public testing::WindowFixture {
 protected:
  TMainPage* page() { return window_->main_page(); }
};

TEST_F(MainPageTest, ObjectListMergesAndTheSelectionAsksForEvents) {
  EXPECT_FALSE(page()->end_obsl_button()->isEnabled());
  // Before any list arrives, the grid holds one empty row, not zero.
  EXPECT_EQ(page()->objects_grid()->model()->rowCount(), 1);  // the empty row
  Apply(ObjectListResult({Listed("1"), Listed("2"), Listed("3")}));
  EXPECT_EQ(page()->objects_grid()->model()->rowCount(), 3);
  EXPECT_EQ(page()->number_label()->text(), "1");
  EXPECT_EQ(page()->name_label()->text(), "Obj 1");
  EXPECT_EQ(page()->address_label()->text(), "Street 1");
  EXPECT_TRUE(page()->end_obsl_button()->isEnabled());
  EXPECT_FALSE(page()->end_instr_button()->isEnabled());
  // The first list selects row 0 and asks for its events; value is 0 because the object holds none
  // yet.
  Command c = SentCommand();
  EXPECT_EQ(c.code, CommandCode::kGetEventsEObsl);
  EXPECT_EQ(c.value, 0);
  EXPECT_EQ(c.text, "1");
  EXPECT_TRUE(page()->events_pending());

  // C gets events while A is shown; the grid keeps showing A.
  Apply(EventsFor("3", {4, 5}));
  EXPECT_FALSE(page()->events_pending());
  EXPECT_EQ(page()->events_grid()->model()->rowCount(), 1);
  EXPECT_EQ(page()->objects()[2].events.size(), 2u);

  // A, C: B goes, C keeps its events; row 2 is now C.
  QTest::mouseClick(page()->objects_grid()->viewport(), Qt::LeftButton, {},
                    page()->objects_grid()->visualRect(page()->objects_grid()->model()->index(2, 1)).center());
  EXPECT_EQ(page()->number_label()->text(), "3");
  EXPECT_EQ(SentCommand().text, "3");
  // Events 5 and 6 join the held 4 and 5, and the size check below expects three, so Sm 5 is held
  // once.
  Apply(EventsFor("3", {5, 6}));
  Apply(ObjectListResult({Listed("1", 0, 1), Listed("3")}));
  ASSERT_EQ(page()->objects().size(), 2u);
  EXPECT_EQ(page()->objects()[1].events.size(), 3u);
  // The current row (2) is past the end: the last row, C, is selected.
  EXPECT_EQ(page()->number_label()->text(), "3");
  EXPECT_EQ(page()->events_grid()->model()->rowCount(), 3);
  EXPECT_EQ(page()->events_grid()->model()->index(2, 3).data().toString(), "event 6");
  // The request went out because the reply at 444 answered the one sent at 443.
  EXPECT_EQ(SentCommand().value, 3);  // the events held go with the request

  // An empty list clears the header and disables both buttons.
  Apply(ObjectListResult({}));
  EXPECT_TRUE(page()->number_label()->text().isEmpty());
  EXPECT_TRUE(page()->name_label()->text().isEmpty());
  EXPECT_FALSE(page()->end_obsl_button()->isEnabled());
  EXPECT_FALSE(page()->end_instr_button()->isEnabled());
  EXPECT_TRUE(NothingSent());
}

TEST_F(MainPageTest, PendingRequestBlocksForTenSeconds) {
  Apply(ObjectListResult({Listed("1"), Listed("2")}));
  EXPECT_EQ(SentCommand().text, "1");
  // Listing again reselects row 0 nine seconds after its request, inside the guard.
  now_ += 9 * kSecond;
  Apply(ObjectListResult({Listed("1"), Listed("2")}));
  EXPECT_TRUE(NothingSent());
  // Another object selected while pending: nothing sent, its events shown.
  Apply(EventsFor("2", {1}));  // not the one asked, but it answers the flag
  now_ += 0.5 * kSecond;
  // The flag was answered at 470, so this request goes out and is pending from 9.5 s.
  page()->objects_grid()->selectRow(1);
  EXPECT_EQ(SentCommand().text, "2");
  page()->objects_grid()->selectRow(0);
  EXPECT_TRUE(NothingSent());
  EXPECT_EQ(page()->events_grid()->model()->rowCount(), 1);
  // The guard is now 10.5 s older than the request at 9.5 s, so selecting again resends although
  // no reply came.
  now_ += 10.5 * kSecond;
  page()->objects_grid()->selectRow(1);
  EXPECT_EQ(SentCommand().text, "2");  // the reply never came; 10 s passed
}

TEST_F(MainPageTest, CardPageAsksForTheCardAndOtherPagesForNothing) {
  // Toolbar button 1 is the card page, where a selection asks for the card instead of events.
  QTest::mouseClick(window_->toolbar_button(1), Qt::LeftButton);
  Apply(ObjectListResult({Listed("1")}));
  Command c = SentCommand();
  EXPECT_EQ(c.code, CommandCode::kGetC3KartObsl);
  EXPECT_EQ(c.text, "1");
  // The zone text arrives in the byte encoding, and the grid is expected to show it decoded.
  const std::string undescribed = Ansi("Не описанная зона 5");
  Apply(CardResult("1", {{"1", "Hall", "IR", "+", "+"}, {"2", undescribed, "", "+", "+"}, {"3", "Door", "", "+", ""}}));
  EXPECT_FALSE(page()->card_pending());
  QAbstractItemModel* card = page()->card_grid()->model();
  ASSERT_EQ(card->rowCount(), 3);
  EXPECT_EQ(card->index(1, 2).data().toString(), QStringLiteral("Не описанная зона 5"));
  // The test pins green, red and black on the zone column of the three rows.
  EXPECT_EQ(card->index(0, 1).data(Qt::ForegroundRole).value<QColor>(), QColor(0, 128, 0));
  EXPECT_EQ(card->index(1, 1).data(Qt::ForegroundRole).value<QColor>(), QColor(255, 0, 0));
  EXPECT_EQ(card->index(2, 1).data(Qt::ForegroundRole).value<QColor>(), QColor(0, 0, 0));

  // Each page step adds 20 s, so it is the page, not the 10-second guard, that stops the requests.
  for (const int button : {2, 3, 4}) {
    QTest::mouseClick(window_->toolbar_button(button), Qt::LeftButton);
    now_ += 20 * kSecond;
    Apply(ObjectListResult({Listed("1")}));
    EXPECT_TRUE(NothingSent()) << button;
  }
}

TEST_F(MainPageTest, HeaderWithAndWithoutRepeaters) {
  Apply(ObjectListResult({Listed("1"), Listed("2")}));
  Apply(EventsFor("1", {1}, "1"));
  // The trailing space makes this Kestor value differ from "1".
  Apply(EventsFor("2", {1}, "1 "));
  // The header shows them at the next selection.
  Apply(ObjectListResult({Listed("1"), Listed("2")}));
  EXPECT_EQ(page()->header()->height(), TMainPage::kHeaderHigh);
  EXPECT_EQ(page()->time_label()->text(), "1:30:00");
  EXPECT_EQ(page()->version_label()->text(), "18");
  EXPECT_FALSE(page()->version_label()->isHidden());
  EXPECT_EQ(page()->repeater_edit(0)->text(), "r0");
  EXPECT_EQ(page()->repeater_edit(15)->text(), "r15");
  page()->objects_grid()->selectRow(1);
  EXPECT_EQ(page()->header()->height(), TMainPage::kHeaderLow);
  EXPECT_TRUE(page()->version_label()->isHidden());
}

TEST_F(MainPageTest, EndOfMaintenanceThroughTForm4) {
  Apply(ObjectListResult({Listed("10001", 1, 1)}));
  // Sent takes the events request from the listing, so the next SentCommand reads the command from
  // the dialog.
  Sent();
  TForm4* form = window_->form4();

  // Cancel sends nothing.
  testing::OnNextModal([form](QWidget* modal) {
    EXPECT_EQ(modal, form);
    form->remarks_edit()->insert(QStringLiteral("Дверь"));  // as typed
    QTest::mouseClick(form->cancel_button(), Qt::LeftButton);
  });
  QTest::mouseClick(page()->end_obsl_button(), Qt::LeftButton);
  EXPECT_TRUE(NothingSent());

  // Reopened: the remarks kept, both radio buttons clear, OK disabled.
  testing::OnNextModal([form](QWidget*) {
    EXPECT_EQ(form->remarks_edit()->text(), QStringLiteral("Дверь"));
    EXPECT_FALSE(form->remarks_yes()->isChecked());
    EXPECT_FALSE(form->remarks_no()->isChecked());
    EXPECT_FALSE(form->ok_button()->isEnabled());
    EXPECT_FALSE(form->instruction_box()->isChecked());
    EXPECT_EQ(form->time_edit()->time(), QTime(0, 20, 0));
    // Clearing the remarks chooses "none" but OK waits for a choice.
    form->remarks_edit()->clear();
    EXPECT_TRUE(form->remarks_no()->isChecked());
    EXPECT_FALSE(form->ok_button()->isEnabled());
    QTest::mouseClick(form->remarks_yes(), Qt::LeftButton);
    // "Remarks" with no text keeps OK disabled; typing text both checks it and enables OK.
    EXPECT_FALSE(form->ok_button()->isEnabled());  // remarks but none written
    form->remarks_edit()->insert(QStringLiteral("Дверь скрипит"));
    EXPECT_TRUE(form->remarks_yes()->isChecked());
    EXPECT_TRUE(form->ok_button()->isEnabled());
    form->instruction_box()->setChecked(true);
    form->time_edit()->setTime(QTime(1, 5, 30));
    QTest::mouseClick(form->ok_button(), Qt::LeftButton);
  });
  QTest::mouseClick(page()->end_obsl_button(), Qt::LeftButton);
  Command c = SentCommand();
  EXPECT_EQ(c.code, CommandCode::kEndObsl);
  EXPECT_EQ(c.value, 10001);
  EXPECT_EQ(c.remarks_flag, 1);
  EXPECT_EQ(c.instr_flag, 1);
  EXPECT_EQ(c.hour, 1);
  EXPECT_EQ(c.minute, 5);
  EXPECT_EQ(c.second, 30);
  // The remarks go out in the byte encoding, not as UTF-8.
  EXPECT_EQ(c.text, Ansi("Дверь скрипит"));

  // "Замечаний нет" alone enables OK.
  testing::OnNextModal([form](QWidget*) {
    QTest::mouseClick(form->remarks_no(), Qt::LeftButton);
    EXPECT_TRUE(form->ok_button()->isEnabled());
    QTest::mouseClick(form->ok_button(), Qt::LeftButton);
  });
  QTest::mouseClick(page()->end_obsl_button(), Qt::LeftButton);
  c = SentCommand();
  EXPECT_EQ(c.remarks_flag, 0);
  EXPECT_EQ(c.instr_flag, 0);
  // The defaults give flags 0 and the 20-minute time.
  EXPECT_EQ(c.minute, 20);

  // The end of instruction goes without a dialog.
  QTest::mouseClick(page()->end_instr_button(), Qt::LeftButton);
  c = SentCommand();
  EXPECT_EQ(c.code, CommandCode::kEndInstr);
  EXPECT_EQ(c.value, 10001);
}

// The number is shown as is, but "10A" is not decimal, so neither end button can build its
// command.
TEST_F(MainPageTest, ObjectNumberThatIsNotDecimalDisablesTheEndButtons) {
  Apply(ObjectListResult({Listed("10A", 1, 1)}));
  EXPECT_EQ(page()->number_label()->text(), "10A");
  EXPECT_FALSE(page()->end_obsl_button()->isEnabled());
  EXPECT_FALSE(page()->end_instr_button()->isEnabled());
}

TEST_F(MainPageTest, EventsGridColoursAndTheSelectedRowDarker) {
  Apply(ObjectListResult({Listed("1")}));
  TechEventsReply r;
  r.events = {{"10:00:00", "Alarm", "zone 1", "0000FF", "FFFFFF", "1"},
              {"10:01:00", "Restore", "zone 1", "zz", "00FF00", "2"}};
  Apply(EventsResult("1", r));
  QTableView* grid = page()->events_grid();
  ASSERT_EQ(grid->model()->rowCount(), 2);
  EXPECT_EQ(grid->model()->index(0, 0).data().toString(), "1");
  EXPECT_EQ(grid->model()->index(1, 3).data().toString(), "zone 1");
  // The test expects the font text 0000FF to come out red and the unreadable "zz" to come out
  // black.
  EXPECT_EQ(grid->model()->index(0, 1).data(Qt::ForegroundRole).value<QColor>(), QColor(255, 0, 0));
  EXPECT_EQ(grid->model()->index(1, 1).data(Qt::ForegroundRole).value<QColor>(), QColor(0, 0, 0));
  grid->selectRow(0);
  grid->resize(700, 200);
  // The viewport is rendered to an image so the painted backgrounds can be read pixel by pixel.
  const QImage image = grid->viewport()->grab().toImage();
  const QRect selected = grid->visualRect(grid->model()->index(0, 3));
  const QRect other = grid->visualRect(grid->model()->index(1, 3));
  // Inside the 2-pixel inset nothing but the background.
  EXPECT_EQ(image.pixelColor(selected.topLeft() + QPoint(1, 1)), QColor(191, 191, 191));
  EXPECT_EQ(image.pixelColor(other.topLeft() + QPoint(1, 1)), QColor(0, 255, 0));
}

TEST_F(MainPageTest, GridsHaveTheirTitlesWidthsAndRowHeight) {
  const struct {
    QTableView* grid;
    QStringList titles;
    std::vector<int> widths;
  } cases[] = {
      {page()->objects_grid(), {"№", "Номер", "Наименование"}, {18, 46, 234}},
      {page()->events_grid(), {"№", "Время", "Класс", "Описание"}, {18, 63, 245, 295}},
      {page()->card_grid(), {"№", "Зона", "Описание", "Оборудование", "С", "П"}, {17, 40, 187, 209, 32, 31}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.grid->model()->columnCount(), c.titles.size());
    for (int i = 0; i < c.titles.size(); ++i) {
      EXPECT_EQ(c.grid->model()->headerData(i, Qt::Horizontal).toString(), c.titles[i]);
      EXPECT_EQ(c.grid->columnWidth(i), c.widths[static_cast<size_t>(i)]);
    }
    // The one empty row has the fixed height of 18, a white background and no text in column 0.
    EXPECT_EQ(c.grid->rowHeight(0), 18);
    EXPECT_EQ(c.grid->model()->index(0, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(Qt::white));
    EXPECT_TRUE(c.grid->model()->index(0, 0).data().toString().isEmpty());
  }
}

}  // namespace
}  // namespace gate
