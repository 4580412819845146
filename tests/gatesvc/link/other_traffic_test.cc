// The link's other traffic as bytes: the day-file chunk reader and writer,
// the device message built from a `DeviceAnswer`, and the version report.

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <string>
#include <vector>

#include "gatesvc/link/day_file_chunk.h"
#include "gatesvc/link/device_answer.h"
#include "gatesvc/link/message_bodies.h"
#include "gatesvc/link/version_report.h"
#include "platform/cp1251.h"
#include "version.h"

namespace gate {
namespace {

// One GiB, the ceiling handed to every decode below; offsets placed just under it probe where the
// decoder starts refusing.
constexpr size_t kCap = size_t{1} << 30;

// Copies the characters of the view byte for byte into a `Bytes` of the same size.
Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

using Parts = std::array<DayFilePart, kDayFilePartCount>;

// The parts have a positive length, a zero length and, further down, negative lengths. The body is
// the fixed head followed by each part's bytes in part order.
TEST(DayFileChunkTest, RoundTripWithEveryKindOfLength) {
  // `names` starts with its own length byte, 5, followed by the five letters.
  const Bytes names = Text("\x05Alarm"), index = Text("\xFF\x03\x01\x00\x00\x00\x00");
  const Bytes body = DayFileChunkBody(
      "dv8_20080315", Parts{DayFilePart{10, static_cast<int32_t>(names.size()), names},
                            DayFilePart{77, 0, {}},
                            DayFilePart{5, static_cast<int32_t>(index.size()), index}});
  // Only the two non-empty parts add bytes after the head. The zero-length middle part adds
  // nothing.
  ASSERT_EQ(body.size(), kDayFileChunkHeadSize + names.size() + index.size());
  // The slot: length byte, the name, zeros to 31 bytes.
  EXPECT_EQ(body[0], 12);
  // Byte 0 holds the length and bytes 1 to 30 hold the name, so byte 30 ends the slot. With a
  // 12-character name, bytes 13 to 30 are all padding.
  EXPECT_EQ(body[30], 0);
  DayFileChunkView chunk;
  // The decoded parts are views into `body`, so `body` must outlive `chunk`.
  ASSERT_TRUE(DecodeDayFileChunk(body, kCap, &chunk).ok());
  EXPECT_EQ(chunk.base_name, "dv8_20080315");
  EXPECT_EQ(chunk.parts[0].offset, 10);
  EXPECT_EQ(Bytes(chunk.parts[0].bytes.begin(), chunk.parts[0].bytes.end()), names);
  EXPECT_EQ(chunk.parts[1].offset, 77);
  // A zero length still keeps its offset of 77 but yields an empty span.
  EXPECT_EQ(chunk.parts[1].length, 0);
  EXPECT_TRUE(chunk.parts[1].bytes.empty());
  EXPECT_EQ(Bytes(chunk.parts[2].bytes.begin(), chunk.parts[2].bytes.end()), index);

  // Negative lengths carry no bytes, whatever their offsets.
  const Bytes skip = DayFileChunkBody(
      "dv8_20080315", Parts{DayFilePart{-5, -1, {}}, DayFilePart{INT_MIN, INT_MIN, {}},
                            DayFilePart{0, -7, {}}});
  // None of the three parts adds bytes, so the whole body is exactly the head.
  ASSERT_EQ(skip.size(), kDayFileChunkHeadSize);
  ASSERT_TRUE(DecodeDayFileChunk(skip, kCap, &chunk).ok());
  // Lengths come back as sent, even INT_MIN, and are not clamped to zero.
  EXPECT_EQ(chunk.parts[1].length, INT_MIN);

  // Bytes after the last part are ignored.
  Bytes longer = body;
  longer.push_back(0xAB);
  // The decoder reads only the head plus the declared lengths, so one stray byte at the end does
  // not fail it.
  EXPECT_TRUE(DecodeDayFileChunk(longer, kCap, &chunk).ok());
}

// Every proper prefix must fail, from 0 bytes up to one byte short. That covers cuts inside the
// name slot, inside the part heads and inside each part's bytes.
TEST(DayFileChunkTest, EveryCutIsRefused) {
  const Bytes data = Text("0123456789");
  // The parts declare 3, 10 and 1 bytes, so 14 bytes follow the head.
  const Bytes body = DayFileChunkBody(
      "dv8_20080315", Parts{DayFilePart{0, 3, ByteSpan(data).first(3)},
                            DayFilePart{0, 10, data}, DayFilePart{4, 1, ByteSpan(data).first(1)}});
  for (size_t n = 0; n < body.size(); ++n) {
    DayFileChunkView chunk;
    // Streaming `n` names the cut length if a prefix is wrongly accepted.
    EXPECT_FALSE(DecodeDayFileChunk(ByteSpan(body).first(n), kCap, &chunk).ok()) << n;
  }
}

// Each case writes a head from its parts' offsets and lengths but supplies its own trailing bytes,
// so the declared and the real byte counts can disagree. The status must report both the kind of
// error and the part field that caused it.
TEST(DayFileChunkTest, BadOffsetsAndLengthsSayWhichFieldBroke) {
  const Bytes four = Text("abcd");
  struct Case {
    const char* what;
    Parts parts;
    Bytes body_bytes;  // bytes after the 55-byte head instead of the parts'
    // The kind of failure the decoder must report for this case.
    CodecError error;
    // The field name: part 0 reports as ".fm8", part 1 as ".fp8" and part 2 as ".fz8", followed by
    // the field.
    const char* field;
  };
  // Worked ends: kCap - 3 plus 4 gives kCap + 1, one over, so it is refused as too large on the
  // length. In the last case the first part takes 3 of the 4 bytes, and the second wants 2 where
  // only 1 is left.
  const Case cases[] = {
      {"negative offset with bytes", Parts{DayFilePart{-1, 4, four}, {}, {}}, four,
       CodecError::kOutOfRange, ".fm8 offset"},
      {"2 GiB offset", Parts{DayFilePart{}, DayFilePart{INT_MAX, 4, four}, {}}, four, CodecError::kTooLarge,
       ".fp8 length"},
      {"2 GiB length", Parts{DayFilePart{}, DayFilePart{}, DayFilePart{0, INT_MAX, four}}, four, CodecError::kTooLarge,
       ".fz8 length"},
      {"end just past the cap", Parts{DayFilePart{static_cast<int32_t>(kCap - 3), 4, four}, {}, {}},
       four, CodecError::kTooLarge, ".fm8 length"},
      {"length beyond the body", Parts{DayFilePart{0, 5, four}, {}, {}}, four,
       CodecError::kTruncated, ".fm8 bytes"},
      {"second part beyond what the first left",
       Parts{DayFilePart{0, 3, four}, DayFilePart{0, 2, four}, {}}, four, CodecError::kTruncated,
       ".fp8 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Parts parts = c.parts;
    for (DayFilePart& p : parts) p.bytes = {};  // the head only; the bytes follow below
    Bytes body = DayFileChunkBody("dv8_20080315", parts);
    // The case's own bytes go straight after the head, in place of the parts' bytes.
    body.insert(body.end(), c.body_bytes.begin(), c.body_bytes.end());
    DayFileChunkView chunk;
    const CodecStatus status = DecodeDayFileChunk(body, kCap, &chunk);
    // `ToString` is printed so that a mismatch shows the whole status.
    EXPECT_EQ(status.error(), c.error) << status.ToString();
    // The field is a C string, so it is compared by content.
    EXPECT_STREQ(status.field(), c.field);
  }
  // An end exactly at the cap is allowed.
  Bytes at_cap = DayFileChunkBody(
      "dv8_20080315", Parts{DayFilePart{static_cast<int32_t>(kCap - 4), 4, four},
                            DayFilePart{0, -1, {}}, DayFilePart{0, -1, {}}});
  // kCap - 4 plus 4 lands exactly on kCap. Together with the kCap + 1 case above, this pins the
  // limit as offset + length <= cap.
  DayFileChunkView chunk;
  EXPECT_TRUE(DecodeDayFileChunk(at_cap, kCap, &chunk).ok());
}

TEST(DayFileChunkTest, ABaseNameFillingItsSlotIsCutToThirtyCharacters) {
  // A 40-character name cannot fit the 30 name bytes of the slot, so the writer keeps the first
  // 30.
  Bytes body = DayFileChunkBody(std::string(40, 'x'), Parts{DayFilePart{0, -1, {}},
                                                            DayFilePart{0, -1, {}},
                                                            DayFilePart{0, -1, {}}});
  DayFileChunkView chunk;
  ASSERT_TRUE(DecodeDayFileChunk(body, kCap, &chunk).ok());
  EXPECT_EQ(chunk.base_name, std::string(30, 'x'));
  // A length byte above the slot reads no further than the slot.
  body[0] = 0xFF;
  ASSERT_TRUE(DecodeDayFileChunk(body, kCap, &chunk).ok());
  EXPECT_EQ(chunk.base_name.size(), 30u);
}

// Each byte is distinct (0xA0, 0xA1, ...), so any reordering or offset error in the copied GUID
// shows up.
Guid TestGuid() {
  Guid g;
  for (size_t i = 0; i < g.bytes.size(); ++i) g.bytes[i] = static_cast<uint8_t>(0xA0 + i);
  return g;
}

TEST(DeviceAnswerTest, AnswerOfTwentyBytesGivesTheTwentyNineByteMessage) {
  const Guid guid = TestGuid();
  // 16 GUID bytes plus a 4-byte number and no further bytes give the 20-byte body.
  const Bytes body = DeviceAnswerBody(guid, 0x01020304, {});
  ASSERT_EQ(body.size(), 20u);
  std::vector<Bytes> sent;
  // The callback receives each outgoing entry. Returning true accepts it, which counts it in
  // `forwarded()`.
  DeviceAnswerHandler handler([&](ByteSpan entry) {
    sent.emplace_back(entry.begin(), entry.end());
    return true;
  });
  ASSERT_TRUE(handler.OnDeviceAnswer(body));
  ASSERT_EQ(sent.size(), 1u);
  const Bytes& entry = sent[0];
  // The entry is the 16 GUID bytes followed by the 29-byte device message.
  ASSERT_EQ(entry.size(), 16u + 29u);
  EXPECT_TRUE(std::equal(guid.bytes.begin(), guid.bytes.end(), entry.begin()));
  // Worked frame: 0xFF, a big-endian length of 23 (29 minus these 6 leading bytes), 0xFE, the
  // number 0x01020304 high byte first, then 2, then 17 as the sender's byte count.
  Bytes expected = {0xFF, 0, 0, 0, 23, 0xFE, 0x01, 0x02, 0x03, 0x04, 2, 17};
  // `Ansi` converts to the single-byte code page, one byte per character.
  const std::string sender = Ansi("ОА ООО Норик Плюс");
  // This checks that the count byte of 17 written before the sender matches what is actually
  // appended.
  ASSERT_EQ(sender.size(), 17u);
  expected.insert(expected.end(), sender.begin(), sender.end());
  EXPECT_EQ(Bytes(entry.begin() + 16, entry.end()), expected);
  EXPECT_EQ(handler.forwarded(), 1u);
}

// A full packet-server ring loses the answer: it is counted and logged as
// dropped, never as forwarded.
TEST(DeviceAnswerTest, AnAnswerTheServerRefusesIsReportedAsDropped) {
  std::vector<std::string> lines;
  // The second callback is the log sink, and it collects each logged line.
  DeviceAnswerHandler handler([](ByteSpan) { return false; },
                              [&](std::string_view text) { lines.emplace_back(text); });
  // The body was well formed, so the handler still returns true. Only the send was refused, and
  // that shows in the counters.
  EXPECT_TRUE(handler.OnDeviceAnswer(DeviceAnswerBody(TestGuid(), 77, {})));
  EXPECT_EQ(handler.forwarded(), 0u);
  EXPECT_EQ(handler.dropped(), 1u);
  ASSERT_EQ(lines.size(), 1u);
  // The log line carries the number taken from the body.
  EXPECT_NE(lines[0].find("77"), std::string::npos);
}

TEST(DeviceAnswerTest, FurtherBytesFollowTheSenderAndCountInTheLength) {
  const Bytes rest = {9, 8, 7, 6, 5};
  std::vector<Bytes> sent;
  DeviceAnswerHandler handler([&](ByteSpan entry) {
    sent.emplace_back(entry.begin(), entry.end());
    return true;
  });
  // 0xFFFFFFFE exercises all four bytes of the number, high byte first, with no sign extension.
  ASSERT_TRUE(handler.OnDeviceAnswer(DeviceAnswerBody(TestGuid(), 0xFFFFFFFE, rest)));
  const Bytes frame(sent.at(0).begin() + 16, sent.at(0).end());
  ASSERT_EQ(frame.size(), 29u + rest.size());
  // 23 + 5 = 28: the extra bytes are included in the length field.
  EXPECT_EQ(frame[4], 23 + rest.size());
  EXPECT_EQ(Bytes(frame.begin() + 6, frame.begin() + 10), (Bytes{0xFF, 0xFF, 0xFF, 0xFE}));
  // The extra bytes come last, straight after the sender.
  EXPECT_EQ(Bytes(frame.end() - 5, frame.end()), rest);
}

TEST(DeviceAnswerTest, ShortBodiesAreRefusedAndNothingIsSent) {
  int sends = 0;
  // The callback would count a call and accept it. `sends` staying 0 proves no refused body
  // reached it.
  DeviceAnswerHandler handler([&](ByteSpan) { return ++sends > 0; });
  const Bytes whole = DeviceAnswerBody(TestGuid(), 7, {});
  for (size_t n = 0; n < whole.size(); ++n) {
    EXPECT_FALSE(handler.OnDeviceAnswer(ByteSpan(whole).first(n))) << n;
  }
  EXPECT_EQ(sends, 0);
  // Each of the 20 short prefixes counts once as refused.
  EXPECT_EQ(handler.refused(), whole.size());
}

TEST(VersionReportTest, VersionTextIsSplitAtTheDots) {
  struct Case {
    const char* text;
    VersionNumbers version;
  };
  // As these cases expect: with no dot, every number is 0; with fewer than three dots, the text
  // after the last dot becomes the fourth number and the missing middle ones are 0; a part that
  // does not read as a number gives 0; a number above 16 bits keeps its low 16 bits (65537 gives
  // 1); and one too large to read gives 0.
  const Case cases[] = {
      {"1.2.3.4", {1, 2, 3, 4}},
      {"10.0.27.3120", {10, 0, 27, 3120}},
      {"", {0, 0, 0, 0}},
      {"7", {0, 0, 0, 0}},
      {"1.x.3.4", {1, 0, 3, 4}},
      {"1.2.3.4.5", {1, 2, 3, 0}},  // the fourth part is "4.5"
      {"1.2.7", {1, 2, 0, 7}},
      {"1.2", {1, 0, 0, 2}},
      {"1. 2.3.4", {1, 0, 3, 4}},
      {"65537.0.0.1", {1, 0, 0, 1}},  // read as a number, sent in 16 bits
      {"99999999999.1.1.1", {0, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VersionFromText(c.text), c.version) << c.text;
  }
  // Each number is written as two bytes, low byte first, so 1 becomes 1, 0.
  EXPECT_EQ(VersionReportBody(VersionFromText("1.2.3.4")), (Bytes{1, 0, 2, 0, 3, 0, 4, 0}));
}

// The program version is the four build constants, each cut to 16 bits.
TEST(VersionReportTest, ProgramVersionIsTheOneSetInTheBuild) {
  const VersionNumbers v = ProgramVersion();
  EXPECT_EQ(v, (VersionNumbers{static_cast<uint16_t>(kVersionMajor),
                               static_cast<uint16_t>(kVersionMinor),
                               static_cast<uint16_t>(kVersionRelease),
                               static_cast<uint16_t>(kVersionBuild)}));
}

}  // namespace
}  // namespace gate
