/*
 * Checks how StationLibrary loads a shared library by path and calls its exported functions, using
 * the recording double. Each test points the double at a log file and a mode through environment
 * variables, makes its calls, and reads back one tab-separated record per call with
 * ReadDoubleCalls. The fixture's library_ loads the double from MARVOSDK_DOUBLE_PATH once per
 * test. The double takes its log and mode from the environment, so SetDoubleMode must run before
 * each call whose record or behaviour a test checks. Failures come back as a StationCallOutcome
 * status with a detail text.
 */
#include "platform/station_library.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/cp1251.h"
#include "tests/platform/marvosdk_double_calls.h"
#include "tests/test_support/test_support.h"

namespace gate {
namespace {

using testing::DoubleCall;
using testing::ReadDoubleCalls;
using testing::SetDoubleMode;

// One fully filled call shared by most tests. The remarks go in as Windows-1251 bytes through
// Ansi, while the expected log line shows the same text in UTF-8, so a conversion happens between
// the call and the record.
SetObslExCall ObslCall() {
  SetObslExCall c;
  c.server_host = "10.0.0.5";
  c.port = 8201;
  c.password_md5 = "D495655882F9D46F63A4F23FEACB0C09";
  c.object_number = "42";
  c.time_of_day = "00:00:00";
  c.technician = "ivanov";
  c.reserved_integer = 0;
  c.reserved_text = "0";
  c.ended_by = "ivanov-2";
  c.remarks = Ansi("Замечания: нет");
  c.remarks_by = "ivanov-3";
  c.instructed = "1";
  c.instruction_time = "15.03.2026 10:00";
  return c;
}

// Each test gets a fresh temporary folder, so calls.txt starts absent and holds only that test's
// records.
class StationLibraryTest : public ::testing::Test {
 protected:
  std::filesystem::path log() const { return folder_.path() / "calls.txt"; }
  testing::TempFolder folder_;
  StationLibrary library_{MARVOSDK_DOUBLE_PATH};
};

// The second value, result-empty, is not one of the fourteen arguments and comes from the double
// itself. The port 8201 is recorded as text, and the remarks come back in UTF-8 although they were
// passed in Windows-1251.
TEST_F(StationLibraryTest, SetObslExPassesTheFourteenValuesInOrderAsUtf16) {
  SetDoubleMode(log(), "ok");
  const StationCallOutcome outcome = library_.SetObslEx(ObslCall());
  EXPECT_EQ(outcome.status, StationCallStatus::kDone) << outcome.detail;
  const std::vector<DoubleCall> calls = ReadDoubleCalls(log());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (DoubleCall{"D_SetObslEx", "result-empty", "10.0.0.5", "8201",
                                  "D495655882F9D46F63A4F23FEACB0C09", "42", "00:00:00", "ivanov", "0", "0",
                                  "ivanov-2", "Замечания: нет", "ivanov-3", "1", "15.03.2026 10:00"}));
}

TEST_F(StationLibraryTest, SetInstrPassesTheEightValuesInOrder) {
  SetDoubleMode(log(), "ok");
  SetInstrCall c;
  // A non-ASCII host shows that the host text is converted as well, not only the free-text fields.
  c.server_host = Ansi("станция");
  c.port = 8201;
  c.password_md5 = "ABC";
  c.object_number = "10003";
  c.time_of_day = "00:00:00";
  c.technician = "sidorova";
  c.ended_by = "sidorova-2";
  EXPECT_EQ(library_.SetInstr(c).status, StationCallStatus::kDone);
  EXPECT_EQ(ReadDoubleCalls(log()),
            (std::vector<DoubleCall>{{"D_SetInstr", "result-empty", "станция", "8201", "ABC", "10003",
                                      "00:00:00", "sidorova", "sidorova-2"}}));
}

// Each row removes the log first, so the expected count covers only that row: zero when loading or
// the look-up fails, one when the double was reached and then threw or answered with an error. The
// second path has no slash, so the loader searches the system's library path instead of opening a
// file, and that fails too.
TEST_F(StationLibraryTest, EveryFailureIsAnOutcomeWithAReason) {
  const struct {
    const char* path;
    const char* mode;
    StationCallStatus status;
    const char* reason;
    size_t calls;
  } cases[] = {
      {"/nonexistent/libmarvosdk.so", "ok", StationCallStatus::kLibraryMissing, "cannot load", 0},
      {"libmarvosdk-not-installed.so", "ok", StationCallStatus::kLibraryMissing, "cannot load", 0},
      {MARVOSDK_WITHOUT_FUNCTIONS_PATH, "ok", StationCallStatus::kFunctionMissing, "does not export D_SetObslEx", 0},
      {MARVOSDK_DOUBLE_PATH, "throw", StationCallStatus::kFailed, "failed: station refused", 1},
      {MARVOSDK_DOUBLE_PATH, "fail", StationCallStatus::kFailed, "answered 7: ", 1},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(log());
    SetDoubleMode(log(), c.mode);
    // A temporary StationLibrary per row, so each path is loaded, or fails to load, on its own.
    const StationCallOutcome outcome = StationLibrary(c.path).SetObslEx(ObslCall());
    EXPECT_EQ(outcome.status, c.status) << c.path << " " << c.mode;
    EXPECT_NE(outcome.detail.find(c.reason), std::string::npos) << outcome.detail;
    EXPECT_EQ(ReadDoubleCalls(log()).size(), c.calls) << c.path << " " << c.mode;
  }
  // The text the library returns with its error comes along, in Windows-1251.
  SetDoubleMode(log(), "fail");
  // In fail mode the detail carries the double's own error text, already in Windows-1251.
  EXPECT_NE(library_.SetObslEx(ObslCall()).detail.find(Ansi("станция недоступна")), std::string::npos);
  // And the library stays usable after a call that threw.
  SetDoubleMode(log(), "ok");
  EXPECT_EQ(library_.SetObslEx(ObslCall()).status, StationCallStatus::kDone);
}

// Both records must end in met, which shows that each call was inside the double while the other
// was too. A library that let only one call in at a time would not produce that.
TEST_F(StationLibraryTest, CallsFromTwoThreadsAreInsideTheLibraryTogether) {
  SetDoubleMode(log(), "meet");
  StationCallOutcome a, b;
  std::thread first([&] { a = library_.SetObslEx(ObslCall()); });
  std::thread second([&] { b = library_.SetObslEx(ObslCall()); });
  first.join();
  second.join();
  EXPECT_EQ(a.status, StationCallStatus::kDone);
  EXPECT_EQ(b.status, StationCallStatus::kDone);
  const std::vector<DoubleCall> calls = ReadDoubleCalls(log());
  ASSERT_EQ(calls.size(), 2u);
  for (const DoubleCall& call : calls) EXPECT_EQ(call.back(), "met");
}

}  // namespace
}  // namespace gate
