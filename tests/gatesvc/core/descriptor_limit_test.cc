/*
 * Checks two descriptor helpers. FitConnectionCaps shrinks the wanted per-kind connection caps so
 * that their total stays within a descriptor limit, with a reserve left over. RaiseDescriptorLimit
 * lifts the process's soft RLIMIT_NOFILE to its hard limit.
 */
#include "gatesvc/core/descriptor_limit.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

namespace gate {
namespace {

// In "exactly enough", 29192 is 20000 + 4096 + 4096 + 1000, so the limit minus the reserve equals
// the wanted total and nothing is cut.
TEST(FitConnectionCapsTest, CapsFitBelowTheLimitWithTheReserveLeft) {
  const ConnectionCaps wanted{20000, 4096, 4096, 1000};
  const struct {
    const char* name;
    uint64_t limit;
    uint64_t reserve;
    ConnectionCaps want;
  } cases[] = {
      {"room for all", 1048576, 1024, wanted},
      {"exactly enough", 29192 + 1024, 1024, wanted},
      // 20000 - 1024 = 18976 shared in proportion to 20000 : 4096 : 4096 : 1000.
      {"the container's 20000", 20000, 1024, {13000, 2662, 2662, 650}},
      // A reserve larger than three quarters of a small limit is cut to that.
      {"tiny limit", 64, 1024, {10, 2, 2, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ConnectionCaps got = FitConnectionCaps(wanted, c.limit, c.reserve);
    EXPECT_EQ(got, c.want) << got.device << " " << got.technician << " " << got.cabinet << " "
                           << got.command;
    EXPECT_LE(got.total(), c.limit);
  }
}

TEST(RaiseDescriptorLimitTest, TheSoftLimitBecomesTheHardLimit) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit lowered = before;
  // The soft limit is lowered first so that the raise can be seen. An infinite hard limit skips
  // the check of the returned value.
  lowered.rlim_cur = std::min<rlim_t>(before.rlim_max, 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  const uint64_t now = RaiseDescriptorLimit();
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  if (before.rlim_max != RLIM_INFINITY) EXPECT_EQ(now, before.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &before);
}

}  // namespace
}  // namespace gate
