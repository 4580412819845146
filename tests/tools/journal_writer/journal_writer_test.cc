/*
 * Tests the journal writer by writing events and reading them back through the journal walk and
 * the record decoder. Generated events round-trip with their positions and fields, and the
 * generator is deterministic and repeats events. Names go into the pool once, and each encoded
 * record takes its layout's length unless extra bytes stretch it.
 */
#include "tools/journal_writer/journal_writer.h"

#include <map>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "gatesvc/journal/journal_record.h"
#include "platform/cp1251.h"
#include "tools/journal_writer/journal_generator.h"

namespace gate {
namespace {

// One read-back record: the index entry the walk found, paired with the record decoded from its
// bytes.
struct Read {
  JournalEntry entry;
  JournalRecord record;
};

std::vector<Read> ReadBack(const JournalWriter& w) {
  std::vector<Read> out;
  JournalWalk(w.index(), w.data(), [&](const JournalEntry& e) {
    Read r{e, {}};
    // Records that fail to decode are dropped, so a read-back shorter than what was added shows a
    // failure; NamesAreStoredOnce counts on this.
    if (DecodeJournalRecord(e.code, JournalRecordBytes(w.data(), e), w.names(), &r.record) ==
        JournalDecodeStatus::kOk) {
      out.push_back(r);
    }
  });
  return out;
}

TEST(JournalWriterTest, GeneratedEventsReadBack) {
  JournalGeneratorOptions options;
  options.events = 3000;
  const std::vector<JournalWriterEvent> events = GenerateJournalEvents(options);
  JournalWriter w;
  std::vector<size_t> positions;
  for (const JournalWriterEvent& e : events) positions.push_back(w.Add(e));
  const std::vector<Read> back = ReadBack(w);
  ASSERT_EQ(back.size(), events.size());
  std::set<uint16_t> codes;
  for (size_t i = 0; i < events.size(); ++i) {
    const JournalWriterEvent& e = events[i];
    const Read& r = back[i];
    SCOPED_TRACE(i);
    const JournalRecordLayout* l = FindJournalRecordLayout(e.code);
    ASSERT_NE(l, nullptr);
    codes.insert(e.code);
    EXPECT_EQ(r.entry.position, positions[i]);
    EXPECT_EQ(r.entry.code, e.code);
    EXPECT_EQ(r.entry.time.Seconds(), e.time.Seconds());
    EXPECT_EQ(r.record.object, e.object);
    EXPECT_EQ(r.record.class_code, e.class_code);
    EXPECT_EQ(r.record.source, e.source);
    // The user survives only where the layout has a user field; otherwise the decoded record
    // carries 0.
    EXPECT_EQ(r.record.user, l->user_field == JournalUserField::kNone ? 0 : e.user);
    EXPECT_EQ(r.record.flags, e.flags);
    // Only the decoded text's leading bytes, as many as the name has, are compared with the name.
    EXPECT_EQ(r.record.text.substr(0, e.name.size()), e.name);
  }
  // Across 3000 generated events, every journal code occurs at least once.
  EXPECT_EQ(codes.size(), JournalCodes().size());
}

TEST(JournalWriterTest, GeneratorIsDeterministicAndRepeatsEvents) {
  JournalGeneratorOptions options;
  options.events = 500;
  options.objects = 5;
  options.repeat_percent = 30;
  JournalWriter a, b;
  a.AddAll(GenerateJournalEvents(options));
  b.AddAll(GenerateJournalEvents(options));
  // Two runs with the same options must give byte-identical index, data and name pool.
  EXPECT_EQ(a.index(), b.index());
  EXPECT_EQ(a.data(), b.data());
  EXPECT_EQ(a.names(), b.names());
  // Some events repeat an earlier one of the same object within 20 seconds.
  size_t repeats = 0;
  // The last read per object. A repeat counts when the object's previous event had the same source
  // and user and came under 20 seconds earlier.
  std::map<int32_t, Read> last;
  for (const Read& r : ReadBack(a)) {
    auto it = last.find(r.record.object);
    if (it != last.end() && it->second.record.source == r.record.source &&
        it->second.record.user == r.record.user &&
        r.entry.time.Seconds() - it->second.entry.time.Seconds() < 20) {
      ++repeats;
    }
    last[r.record.object] = r;
  }
  EXPECT_GT(repeats, 20u);
}

TEST(JournalWriterTest, NamesAreStoredOnce) {
  JournalWriter w;
  JournalWriterEvent e;
  e.name = Ansi("Тревога");
  w.Add(e);
  w.Add(e);
  // Adding the same name twice grows the pool only once, by the name's bytes plus one.
  EXPECT_EQ(w.names().size(), 1 + e.name.size());
  e.name.clear();
  w.Add(e);
  // An offset this far past the pool names no stored text, so that record fails to decode and is
  // left out of the read-back.
  e.name_offset = 12345;
  w.Add(e);
  const std::vector<Read> back = ReadBack(w);
  ASSERT_EQ(back.size(), 3u);  // the last names a text outside the pool
  EXPECT_EQ(back[0].record.text, Ansi("Тревога"));
  EXPECT_EQ(back[1].record.text, Ansi("Тревога"));
  EXPECT_EQ(back[2].record.text, "");
}

TEST(JournalWriterTest, RecordsHaveTheirLayoutLength) {
  for (const JournalRecordLayout& l : JournalRecordLayouts()) {
    JournalWriterEvent e;
    e.code = l.code;
    // Without extra bytes a record has exactly its layout's length; an entry at 60 stretches every
    // layout to 61 bytes.
    EXPECT_EQ(EncodeJournalRecord(e, -1).size(), l.length) << l.code;
    e.bytes = {{60, 1}};
    EXPECT_EQ(EncodeJournalRecord(e, -1).size(), 61u) << l.code;
  }
  JournalWriterEvent other;
  other.code = 7;
  other.min_length = 12;
  EXPECT_EQ(EncodeJournalRecord(other, -1), Bytes(12, 0));
}

}  // namespace
}  // namespace gate
