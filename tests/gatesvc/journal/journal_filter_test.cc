#include "gatesvc/journal/journal_filter.h"

#include <array>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gatesvc/journal/journal_events.h"
#include "tools/journal_writer/journal_writer.h"

namespace gate {
namespace {

JournalWriterEvent Event(int seconds, int32_t object = 7, std::string source = "01",
                         int32_t user = 3, uint16_t code = 259, uint8_t flags = 0x20) {
  JournalWriterEvent e;
  e.code = code;
  e.time = {static_cast<uint8_t>(seconds / 3600), static_cast<uint8_t>(seconds / 60 % 60),
            static_cast<uint8_t>(seconds % 60)};
  e.object = object;
  e.source = std::move(source);
  e.user = user;
  e.flags = flags;
  e.name = "E" + std::to_string(seconds);
  return e;
}

// Seconds of the kept events of `object` over the whole journal.
std::vector<int> Kept(const std::vector<JournalWriterEvent>& events, int32_t object = 7,
                      JournalFlagsRule rule = JournalFlagsRule::kTechnician,
                      JournalDuplicateRing* ring = nullptr, int after_seconds = -1) {
  JournalWriter w;
  w.AddAll(events);
  JournalDuplicateRing own;
  std::vector<JournalEvent> out;
  SelectJournalEvents(w.files(), {object, after_seconds, rule}, ring ? ring : &own, &out);
  std::vector<int> seconds;
  for (const JournalEvent& e : out) seconds.push_back(e.time.Seconds());
  return seconds;
}

const int T = 10 * 3600;

TEST(JournalFilterTest, RepeatsWithinTwentySecondsAreDropped) {
  struct Case {
    const char* name;
    std::vector<JournalWriterEvent> events;
    std::vector<int> kept;
  };
  const Case cases[] = {
      {"10 s apart", {Event(T), Event(T + 10)}, {T}},
      {"25 s apart", {Event(T), Event(T + 25)}, {T, T + 25}},
      {"19 s apart", {Event(T), Event(T + 19)}, {T}},
      {"exactly 20 s apart", {Event(T), Event(T + 20)}, {T, T + 20}},
      {"same second", {Event(T), Event(T)}, {T}},
      // The ring holds the first; the third is 20 s after it but 10 s after
      // the dropped second, which was not stored.
      {"chain", {Event(T), Event(T + 10), Event(T + 20)}, {T, T + 20}},
      // An older time than the stored entry counts as a repeat too.
      {"earlier time", {Event(T + 100), Event(T)}, {T + 100}},
      {"other source", {Event(T), Event(T + 1, 7, "02")}, {T, T + 1}},
      {"other user", {Event(T), Event(T + 1, 7, "01", 4)}, {T, T + 1}},
      {"other code, same fields", {Event(T), Event(T + 1, 7, "01", 3, 260)}, {T}},
      {"a code without a number", {Event(T), Event(T + 1, 7, "01", 3, 1025)}, {T, T + 1}},
      {"other object between", {Event(T), Event(T + 1, 8), Event(T + 2)}, {T}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Kept(c.events), c.kept) << c.name;
  }
}

TEST(JournalFilterTest, RingHoldsFifteenEntries) {
  // Fifteen different users fill the ring; the sixteenth overwrites the
  // first, whose repeat then passes, while the second's repeat is dropped.
  std::vector<JournalWriterEvent> events;
  for (int user = 0; user < 16; ++user) events.push_back(Event(T, 7, "01", user));
  events.push_back(Event(T + 1, 7, "01", 0));
  events.push_back(Event(T + 1, 7, "01", 2));
  const std::vector<int> kept = Kept(events);
  ASSERT_EQ(kept.size(), 17u);
  EXPECT_EQ(kept.back(), T + 1);
}

TEST(JournalFilterTest, InsertPositionCarriesOverClearedEntries) {
  JournalDuplicateRing ring;
  EXPECT_EQ(ring.insert_position(), 1);
  EXPECT_FALSE(ring.SeenOrStore(1, "a", 0, 100));
  EXPECT_FALSE(ring.SeenOrStore(2, "a", 0, 100));
  EXPECT_TRUE(ring.SeenOrStore(1, "a", 0, 110));
  EXPECT_EQ(ring.insert_position(), 3);
  ring.ClearEntries();
  EXPECT_EQ(ring.insert_position(), 3);
  EXPECT_FALSE(ring.SeenOrStore(1, "a", 0, 110));
  for (int i = 0; i < 12; ++i) ring.SeenOrStore(100 + i, "", 0, 0);
  EXPECT_EQ(ring.insert_position(), 1);
}

TEST(JournalFilterTest, ClearedEntriesMatchNothing) {
  // A cleared entry reads as object 0, no source, number 0 — but from long
  // ago; a record of object 0 at midnight is not its repeat.
  JournalDuplicateRing ring;
  ring.ClearEntries();
  EXPECT_FALSE(ring.SeenOrStore(0, "", 0, 0));
}

// A repeat needs the same source, byte for byte, whatever its length.
TEST(JournalFilterTest, RepeatsNeedTheSameSource) {
  using namespace std::string_literals;
  struct Case {
    std::string stored;
    std::string asked;
    bool repeat;
  } cases[] = {
      {"01", "01", true},           {"01", "02", false},         {"01", "010", false},
      {"", "", true},               {"", "\0"s, false},          {"a\0"s, "a", false},
      {"1234567", "1234567", true}, {"1234567", "12345678", false},
      {"12345678", "12345678", true}, {"12345678", "12345679", false},
      {"long source text", "long source text", true}, {"long source text", "long source texT", false},
  };
  for (const Case& c : cases) {
    JournalDuplicateRing ring;
    EXPECT_FALSE(ring.SeenOrStore(7, c.stored, 1, 100));
    EXPECT_EQ(ring.SeenOrStore(7, c.asked, 1, 105), c.repeat) << c.stored << " / " << c.asked;
  }
}

// The ring against a plain model of it: fifteen entries, the oldest
// overwritten, a repeat being any held entry of the same object, source and
// number less than twenty seconds older. Few objects, sources and numbers,
// so that entries often share a number but not the rest; times near the
// ends of the int range as well.
TEST(JournalFilterTest, RingAgreesWithAPlainModelOverRandomRecords) {
  struct Entry {
    bool used = false;
    int32_t object = 0;
    std::string source;
    int32_t user = 0;
    int seconds = 0;
  };
  std::array<Entry, JournalDuplicateRing::kSize> model;
  int next = 0;
  auto model_seen_or_store = [&](int32_t object, const std::string& source, int32_t user, int seconds) {
    for (const Entry& e : model) {
      if (e.used && e.object == object && e.source == source && e.user == user &&
          int64_t{e.seconds} > int64_t{seconds} - JournalDuplicateRing::kWindowSeconds) {
        return true;
      }
    }
    model[next] = {true, object, source, user, seconds};
    next = (next + 1) % JournalDuplicateRing::kSize;
    return false;
  };

  const std::string sources[] = {"", "01", "02", "1234567", "long source one", "long source two"};
  const int32_t users[] = {0, 1, -1, 2147483647};
  const int bases[] = {0, 36000, std::numeric_limits<int>::min(), std::numeric_limits<int>::max() - 60};
  std::mt19937 random(20261213);
  JournalDuplicateRing ring;
  for (int round = 0; round < 40; ++round) {
    const int base = bases[round % 4];
    int seconds = base;
    for (int step = 0; step < 500; ++step) {
      if (random() % 97 == 0) {
        ring.ClearEntries();
        for (Entry& e : model) e.used = false;
      }
      const int32_t object = static_cast<int32_t>(random() % 3);
      const std::string& source = sources[random() % std::size(sources)];
      const int32_t user = users[random() % std::size(users)];
      // Mostly forward a few seconds, sometimes back (later entries match).
      const int move = static_cast<int>(random() % 9) - 2;
      if (int64_t{seconds} + move >= base && int64_t{seconds} + move <= int64_t{base} + 59) seconds += move;
      ASSERT_EQ(ring.SeenOrStore(object, source, user, seconds),
                model_seen_or_store(object, source, user, seconds))
          << "round " << round << " step " << step;
    }
  }
}

TEST(JournalFilterTest, FlagsRules) {
  struct Case {
    uint8_t flags;
    bool technician;
    bool device;
  };
  const Case cases[] = {
      {0x20, true, true},  {0x24, true, false}, {0x00, false, false}, {0x04, false, false},
      {0xFB, true, true},  {0xFF, true, false}, {0x21, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.flags});
    EXPECT_EQ(JournalFlagsPass(JournalFlagsRule::kTechnician, c.flags), c.technician);
    EXPECT_EQ(JournalFlagsPass(JournalFlagsRule::kDevice, c.flags), c.device);
    const std::vector<JournalWriterEvent> one = {Event(T, 7, "01", 3, 259, c.flags)};
    EXPECT_EQ(Kept(one, 7, JournalFlagsRule::kTechnician).size(), c.technician ? 1u : 0u);
    EXPECT_EQ(Kept(one, 7, JournalFlagsRule::kDevice).size(), c.device ? 1u : 0u);
  }
}

TEST(JournalFilterTest, DroppedForFlagsStillSuppressesRepeats) {
  const std::vector<JournalWriterEvent> events = {Event(T, 7, "01", 3, 259, 0x00),
                                                  Event(T + 5, 7, "01", 3, 259, 0x20)};
  EXPECT_TRUE(Kept(events).empty());
}

TEST(JournalFilterTest, ObjectTests) {
  EXPECT_EQ(Kept({Event(T, 8)}, 7), std::vector<int>{});
  EXPECT_EQ(Kept({Event(T, 999999)}, 999999), std::vector<int>{T});
  EXPECT_EQ(Kept({Event(T, 1000000)}, 1000000), std::vector<int>{});
  EXPECT_EQ(Kept({Event(T, -5)}, -5), std::vector<int>{T});
}

TEST(JournalFilterTest, CodesOutsideTheTableFillTheRingOfObjectZero) {
  // A code outside the table decodes to object 0, source "", number 0: for
  // object 0 it takes a ring slot (code above 255) and is then dropped.
  JournalWriterEvent stranger;
  stranger.code = 300;
  stranger.time = {10, 0, 0};
  stranger.min_length = 8;
  JournalWriterEvent low = stranger;
  low.code = 200;
  const JournalWriterEvent zero = Event(T + 5, 0, "", 0, 305);
  EXPECT_TRUE(Kept({stranger, zero}, 0).empty());
  EXPECT_EQ(Kept({low, zero}, 0), std::vector<int>{T + 5});
  EXPECT_EQ(Kept({stranger, Event(T + 5, 7, "", 0, 305)}, 7), std::vector<int>{T + 5});
}

TEST(JournalFilterTest, OnlyEntriesLaterThanTheStartCount) {
  // The entry at exactly the start second is not taken, and is not stored in
  // the ring either: its repeat one second later passes.
  const std::vector<JournalWriterEvent> events = {Event(T), Event(T + 1), Event(T + 30)};
  JournalDuplicateRing ring;
  EXPECT_EQ(Kept(events, 7, JournalFlagsRule::kDevice, &ring, T),
            (std::vector<int>{T + 1, T + 30}));
  EXPECT_EQ(Kept(events, 7, JournalFlagsRule::kDevice, nullptr, T + 1), std::vector<int>{T + 30});
}

TEST(JournalFilterTest, KeptEventsCarryPositionAndRecord) {
  JournalWriter w;
  w.Add(Event(T, 8));
  const size_t position = w.Add(Event(T + 1, 7, "0A", 9, 1025, 0x20));
  JournalDuplicateRing ring;
  std::vector<JournalEvent> out;
  SelectJournalEvents(w.files(), {7, -1, JournalFlagsRule::kDevice}, &ring, &out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].position, position);
  EXPECT_EQ(out[0].code, 1025);
  EXPECT_EQ(out[0].time.Seconds(), T + 1);
  EXPECT_EQ(out[0].record.object, 7);
  EXPECT_EQ(out[0].record.source, "0A");
  EXPECT_EQ(out[0].record.user, 0);  // 1025 carries no number
  EXPECT_EQ(out[0].record.text, "E" + std::to_string(T + 1));
}

}  // namespace
}  // namespace gate
