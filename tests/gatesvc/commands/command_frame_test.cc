/*
 * Tests the command protocol's framing. A 13-byte header holds two key bytes in the clear, then a
 * scrambled marker, flag, length and position. Text frames add two more key bytes at the start of
 * their payload. TextFrameReader turns byte pieces of any size into text, ignored or too-long
 * events. Upload data frames are also covered. Encoded headers are checked against a plain
 * ByteWriter layout and against the decoder.
 */
#include "gatesvc/commands/command_frame.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/byte_writer.h"

namespace gate {
namespace {

using Event = TextFrameReader::Event;

TEST(CommandFrameTest, HeaderRoundTripsWithItsLayout) {
  const CommandHeader headers[] = {{kFlagData, 0, 0},
                                   {kFlagData, 65536, 1 << 30},
                                   {kFlagEnd, 0, 0},
                                   {kFlagData, -1, -5},
                                   {7, 0x7FFFFFFF, 0x12345678}};
  // The cases include negative length and position and a raw flag value of 7. All of them must
  // survive the round trip unchanged.
  for (const CommandHeader& h : headers) {
    // Only bytes after the two key bytes are scrambled. ScrambleBytes applied to the encoded
    // header yields the plain layout: 2 key bytes, 2 marker bytes, 1 flag byte and two 4-byte
    // fields, 13 in all.
    const HeaderBytes bytes = EncodeCommandHeader(h, {0x31, 0xC2});
    EXPECT_EQ(bytes[0], 0x31);
    EXPECT_EQ(bytes[1], 0xC2);
    // Unscrambled: AA FF, flag, length and position little-endian.
    HeaderBytes plain = bytes;
    ScrambleBytes(plain);
    ByteWriter want;
    want.PutU8(0x31);
    want.PutU8(0xC2);
    want.PutU8(0xAA);
    want.PutU8(0xFF);
    want.PutU8(h.flag);
    want.PutI32LE(h.length);
    want.PutI32LE(h.position);
    EXPECT_EQ(Bytes(plain.begin(), plain.end()), want.bytes());
    CommandHeader back;
    ASSERT_TRUE(DecodeCommandHeader(bytes, &back));
    EXPECT_EQ(back, h);
  }
}

TEST(CommandFrameTest, WrongMarkerIsReported) {
  HeaderBytes bytes = EncodeCommandHeader({kFlagData, 5, 0}, {1, 2});
  // Flipping a single bit of a marker byte is enough for decoding to fail.
  bytes[3] ^= 0x01;  // second marker byte
  CommandHeader h;
  EXPECT_FALSE(DecodeCommandHeader(bytes, &h));
}

TEST(CommandFrameTest, TextFrameLayout) {
  const std::string text = R"({"re":"ok"})";
  const Bytes frame = EncodeTextFrame(text, {9, 8}, {250, 251});
  // The header's length counts the two payload key bytes, so it is the text size plus 2, with no
  // position.
  ASSERT_EQ(frame.size(), 13 + 2 + text.size());
  CommandHeader h;
  ASSERT_TRUE(DecodeCommandHeader(std::span<const uint8_t, 13>(frame.data(), 13), &h));
  EXPECT_EQ(h, (CommandHeader{kFlagData, static_cast<int32_t>(text.size() + 2), 0}));
  EXPECT_EQ(frame[13], 250);
  EXPECT_EQ(frame[14], 251);
  // Each text byte is XORed with one entry from each table, indexed by the payload key bytes, here
  // 250 and 251.
  EXPECT_EQ(frame[15], static_cast<uint8_t>(text[0] ^ ScrambleTable1()[250] ^ ScrambleTable2()[251]));
}

// Feeds `stream` cut into two pieces at `cut` and collects the events.
std::vector<std::pair<Event, std::string>> FeedCut(const Bytes& stream, size_t cut,
                                                   size_t max_text = kMaxFrameText) {
  // Feed consumes from the piece and returns kNone when it needs more bytes, so the inner loop
  // drains one piece before taking the next. Collection stops at kTooLong.
  TextFrameReader reader(max_text);
  std::vector<std::pair<Event, std::string>> events;
  for (ByteSpan piece : {ByteSpan(stream).first(cut), ByteSpan(stream).subspan(cut)}) {
    for (;;) {
      std::string text;
      const Event e = reader.Feed(&piece, &text);
      if (e == Event::kNone) break;
      events.emplace_back(e, text);
      if (e == Event::kTooLong) return events;
    }
  }
  return events;
}

TEST(CommandFrameTest, ReaderGivesTheSameFramesWhereverTheStreamIsCut) {
  Bytes stream;
  auto append = [&](const Bytes& b) { stream.insert(stream.end(), b.begin(), b.end()); };
  append(EncodeTextFrame(R"({"$c$":"udu","user":"a"})"));
  const HeaderBytes empty = EncodeCommandHeader({kFlagData, 0, 0});  // zero length: skipped
  append(Bytes(empty.begin(), empty.end()));
  const HeaderBytes end = EncodeCommandHeader({kFlagEnd, 4, 0});    // not data: skipped
  append(Bytes(end.begin(), end.end()));
  HeaderBytes bad = EncodeCommandHeader({kFlagData, 4, 0});
  bad[2] ^= 0xFF;  // wrong marker: skipped
  append(Bytes(bad.begin(), bad.end()));
  append(EncodeTextFrame(""));
  append(EncodeTextFrame(std::string(300, 'x')));
  const std::vector<std::pair<Event, std::string>> want = {
      {Event::kText, R"({"$c$":"udu","user":"a"})"},
      {Event::kIgnored, ""},
      {Event::kIgnored, ""},
      {Event::kIgnored, ""},
      {Event::kText, ""},
      {Event::kText, std::string(300, 'x')}};
  // Every cut, from 0 to the full length, must yield the same six events. This shows the reader
  // keeps partial headers and payloads between calls.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    ASSERT_EQ(FeedCut(stream, cut), want);
  }
}

TEST(CommandFrameTest, OneByteTextPayloadGivesAnEmptyText) {
  // A payload of one byte is shorter than the two key bytes, yet it still yields a text event with
  // an empty text.
  const HeaderBytes h = EncodeCommandHeader({kFlagData, 1, 0});
  Bytes stream(h.begin(), h.end());
  stream.push_back(0x42);
  EXPECT_EQ(FeedCut(stream, 0), (std::vector<std::pair<Event, std::string>>{{Event::kText, ""}}));
}

TEST(CommandFrameTest, LengthsOverTheCapOrNegativeBreakTheStream) {
  struct Case {
    int32_t length;
    bool too_long;
  };
  // With max_text at 100, the cap includes the two key bytes: 102 passes and 103 is too long. Any
  // negative length is refused as too long.
  const Case cases[] = {{102, false}, {103, true}, {-1, true}, {INT32_MIN, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const HeaderBytes h = EncodeCommandHeader({kFlagData, c.length, 0});
    Bytes stream(h.begin(), h.end());
    // The 200 trailing bytes make the whole payload available. Cutting at 5 splits the header
    // itself.
    stream.resize(stream.size() + 200, 'y');
    const auto events = FeedCut(stream, 5, /*max_text=*/100);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().first == Event::kTooLong, c.too_long);
  }
}

TEST(CommandFrameTest, RawPayloadIsTheKeyBytesAndTheText) {
  const Bytes frame = EncodeTextFrame("abc", {1, 2}, {77, 88});
  TextFrameReader reader;
  ByteSpan in(frame);
  std::string text;
  Bytes raw;
  ASSERT_EQ(reader.Feed(&in, &text, &raw), Event::kText);
  // The raw payload holds the key bytes followed by the descrambled text.
  EXPECT_EQ(raw, (Bytes{77, 88, 'a', 'b', 'c'}));
}

TEST(CommandFrameTest, UploadDataFrameRoundTrips) {
  Bytes data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  // Unlike text frames, the header's length is the data size alone (1000, not 1002), while
  // position carries the file offset given.
  const Bytes frame = EncodeUploadData(data, 4096);
  CommandHeader h;
  ASSERT_TRUE(DecodeCommandHeader(std::span<const uint8_t, 13>(frame.data(), 13), &h));
  EXPECT_EQ(h, (CommandHeader{kFlagData, 1000, 4096}));
  Bytes part(frame.begin() + 13, frame.end());
  ASSERT_EQ(part.size(), data.size() + 2);
  // DecodePayload descrambles the part in place and keeps its two leading key bytes, so the data
  // starts at offset 2.
  DecodePayload(part);
  EXPECT_EQ(Bytes(part.begin() + 2, part.end()), data);
}

}  // namespace
}  // namespace gate
