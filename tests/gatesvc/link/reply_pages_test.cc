// Handing back the pages of a large reply as its handlers pass them.

#include "gatesvc/link/reply_pages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace gate {
namespace {

// A reply that starts `lead` bytes into a mapping of `pages` pages.
class ReplyPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* p = mmap(nullptr, 16 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    base_ = static_cast<uint8_t*>(p);
  }
  void TearDown() override { munmap(base_, 16 * page_); }

  size_t page_ = 0;
  uint8_t* base_ = nullptr;
};

TEST_F(ReplyPagesTest, OnlyWholePagesInsideTheReplyBeforeThePointPassed) {
  struct Case {
    const char* name;
    size_t lead;                  // reply start, bytes into the mapping
    size_t length;                // reply length
    std::vector<double> passes;   // points passed, in pages from the mapping
    size_t released_pages;
  };
  const std::vector<Case> cases = {
      {"AlignedStart", 0, 12, {3}, 3},
      {"UnalignedStartSkipsItsFirstPage", 100, 12, {3}, 2},
      {"WithinTheFirstPage", 0, 12, {0.5}, 0},
      {"StepByStep", 0, 12, {1.5, 2.5, 7}, 7},
      {"BackwardsIsIgnored", 0, 12, {5, 2}, 5},
      {"BeyondTheReplyIsIgnored", 0, 4, {9}, 0},
      {"UpToTheEndOfTheReply", 0, 4, {4}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(base_, 0xAB, 16 * page_);
    ReplyPages pages;
    const size_t length = c.length * page_ - (c.lead == 0 ? 0 : c.lead);
    pages.Begin(ByteSpan(base_ + c.lead, length));
    for (double at : c.passes) pages.ReleaseBefore(base_ + static_cast<size_t>(at * page_));
    EXPECT_EQ(pages.released_bytes(), c.released_pages * page_);
    pages.End();
    // The dropped pages read as zeros; the pages after them kept their bytes.
    const size_t first = c.lead == 0 ? 0 : page_;
    for (size_t k = 0; k < c.released_pages; ++k) EXPECT_EQ(base_[first + k * page_], 0) << k;
    EXPECT_EQ(base_[first + c.released_pages * page_], 0xAB);
    pages.ReleaseBefore(base_ + 10 * page_);  // after End: ignored
    EXPECT_EQ(pages.released_bytes(), 0u);
  }
}

}  // namespace
}  // namespace gate
