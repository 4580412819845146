// Transport frames, message headers, batch replies and the small bodies:
// round trips, the exact byte layouts, and input cut at every byte.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/byte_writer.h"
#include "gatesvc/link/compression.h"
#include "gatesvc/link/frame.h"
#include "gatesvc/link/message.h"
#include "gatesvc/link/message_bodies.h"

namespace gate {
namespace {

// Checks the link's codecs by building data with the encoders and feeding it to the decoders
// whole, cut short or altered. Seq makes a patterned buffer in which byte i is seed + 7·i,
// wrapping mod 256. U32At reads four bytes at an offset in host order, which matches the
// little-endian fields that HeaderLayout spells out byte by byte. The frame tests pin three fields
// of the frame header: the start byte, the carried length at bytes 5..8 and the plain length at
// bytes 17..20. The message tests pin the 18-byte header, the batch tests the 8-byte time, count
// byte and inner messages, and the body tests the fixed, table-name, table-list and poll bodies.
Bytes Seq(size_t n, uint8_t seed = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

uint32_t U32At(const Bytes& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

TEST(FrameTest, PlainFrameLayout) {
  const Bytes message = EncodeMessage(MessageKind::kHello, 0, HelloBody());
  Bytes frame;
  ASSERT_TRUE(EncodeFrame(message, false, &frame));
  // The 20 payload bytes are the 18-byte message header plus Hello's two-byte body, carried
  // unchanged.
  ASSERT_EQ(frame.size(), kFrameHeaderSize + 20);
  // 0xFF is the plain start byte; compressed frames start with kFrameCompressed instead.
  EXPECT_EQ(frame[0], 0xFF);
  // Without compression bytes 17..20 equal bytes 5..8: both are the length.
  EXPECT_EQ(U32At(frame, 5), 20u);
  EXPECT_TRUE(std::equal(frame.begin() + 5, frame.begin() + 9, frame.begin() + 17));
  // The message follows the frame header byte for byte, since nothing was compressed.
  EXPECT_TRUE(std::equal(message.begin(), message.end(), frame.begin() + kFrameHeaderSize));
}

TEST(FrameTest, RoundTripPlainAndCompressed) {
  for (bool compress : {false, true}) {
    // The sizes cover an empty message, a single byte, exactly one message header's worth and a
    // large body.
    for (size_t n : {size_t{0}, size_t{1}, size_t{18}, size_t{100000}}) {
      const Bytes message = Seq(n);
      Bytes frame;
      ASSERT_TRUE(EncodeFrame(message, compress, &frame));
      EXPECT_EQ(frame[0], compress ? kFrameCompressed : kFramePlain);
      // Bytes 5..8 carry the payload's length as sent, which for a compressed frame is the
      // deflated size.
      EXPECT_EQ(U32At(frame, 5), frame.size() - kFrameHeaderSize);
      // Bytes 17..20 carry the length after inflating, so they equal n in both modes.
      EXPECT_EQ(U32At(frame, 17), n);
      Bytes back;
      size_t consumed = 0;
      ASSERT_TRUE(DecodeFrame(frame, kDefaultMessageCap, &back, &consumed).ok());
      // consumed reports the whole frame, so a caller reading a stream advances past exactly one
      // frame.
      EXPECT_EQ(consumed, frame.size());
      EXPECT_EQ(back, message);
    }
  }
}

TEST(FrameTest, CutAtEveryByteIsTruncated) {
  for (bool compress : {false, true}) {
    const Bytes message = EncodeMessage(MessageKind::kPoll, 0, Seq(300));
    Bytes frame;
    ASSERT_TRUE(EncodeFrame(message, compress, &frame));
    // Every strict prefix, including the empty one at cut 0, must report kTruncated rather than a
    // format error, since more bytes could still arrive.
    for (size_t cut = 0; cut < frame.size(); ++cut) {
      Bytes back;
      size_t consumed = 0;
      const CodecStatus s = DecodeFrame(ByteSpan(frame).first(cut), kDefaultMessageCap, &back,
                                        &consumed);
      ASSERT_FALSE(s.ok()) << "cut at " << cut;
      EXPECT_EQ(s.error(), CodecError::kTruncated) << "cut at " << cut << ": " << s.ToString();
    }
  }
}

TEST(FrameTest, BrokenFrames) {
  const Bytes message = Seq(500);
  Bytes compressed;
  ASSERT_TRUE(EncodeFrame(message, true, &compressed));

  struct Case {
    const char* name;
    Bytes frame;
    size_t cap;
    CodecError error;
  };
  std::vector<Case> cases;
  {
    Bytes f;
    EncodeFrame(message, false, &f);
    // Zero is neither the plain nor the compressed start byte.
    f[0] = 0x00;
    cases.push_back({"start byte", f, kDefaultMessageCap, CodecError::kBadStartByte});
  }
  {
    Bytes f;
    EncodeFrame(message, false, &f);
    // The plain 500-byte payload against a cap of 499 fails on the carried length alone.
    cases.push_back({"carried above cap", f, 499, CodecError::kTooLarge});
  }
  {
    Bytes f = compressed;
    const uint32_t more = 501;
    // Bytes 17..20 now announce 501 plain bytes, while the stream inflates to only 500.
    std::memcpy(f.data() + 17, &more, 4);
    cases.push_back({"inflates to fewer than announced", f, kDefaultMessageCap,
                     CodecError::kLengthMismatch});
  }
  {
    Bytes f = compressed;
    const uint32_t fewer = 499;
    // Here 499 are announced while the stream inflates to 500.
    std::memcpy(f.data() + 17, &fewer, 4);
    cases.push_back({"inflates to more than announced", f, kDefaultMessageCap,
                     CodecError::kLengthMismatch});
  }
  {
    Bytes f = compressed;
    const uint32_t huge = 0xFFFFFFF0u;
    // An announced length of 0xFFFFFFF0 exceeds the default cap, so it is reported as kTooLarge,
    // not as a mismatch.
    std::memcpy(f.data() + 17, &huge, 4);
    cases.push_back({"announced above cap", f, kDefaultMessageCap, CodecError::kTooLarge});
  }
  {
    Bytes f = compressed;
    // Flipping two bytes inside the compressed payload breaks the stream itself.
    f[kFrameHeaderSize + 5] ^= 0x55;
    f[kFrameHeaderSize + 6] ^= 0x55;
    cases.push_back({"corrupt stream", f, kDefaultMessageCap, CodecError::kInflateFailed});
  }
  {
    Bytes f = compressed;
    f[0] = kFrameCompressed;
    // A plain payload presented as compressed.
    Bytes plain;
    EncodeFrame(message, false, &plain);
    // A plain frame relabelled as compressed hands raw message bytes to the inflater, which
    // rejects them.
    plain[0] = kFrameCompressed;
    cases.push_back({"not a zlib stream", plain, kDefaultMessageCap,
                     CodecError::kInflateFailed});
  }
  for (const Case& c : cases) {
    Bytes back;
    size_t consumed = 0;
    const CodecStatus s = DecodeFrame(c.frame, c.cap, &back, &consumed);
    // Only the error kind is compared; the case name and the status text identify which case
    // failed.
    EXPECT_EQ(s.error(), c.error) << c.name << ": " << s.ToString();
  }
}

TEST(CompressionTest, SmallStreamAnnouncingHugeLengthAllocatesLittle) {
  Bytes stream;
  ASSERT_TRUE(CompressFast(Seq(10), &stream));
  Bytes out;
  // The 10-byte input announces 200 MiB (200 << 20 = 209715200 bytes); inflating ends after the
  // real 10 bytes and reports the mismatch.
  const CodecStatus s = Inflate(stream, 200u << 20, kDefaultMessageCap, &out);
  EXPECT_EQ(s.error(), CodecError::kLengthMismatch);
  // A capacity under 1 MiB shows that the output grew with what actually inflated, not with the
  // announced length.
  EXPECT_LT(out.capacity(), size_t{1} << 20);
}

TEST(MessageTest, HeaderLayout) {
  const Bytes m = EncodeMessage(0x0220000A, 0x0102030405060708ull, Bytes{9, 8, 7});
  // Start 0xFF, kind 0x0220000A little-endian, body length 3 in four bytes, sequence in eight
  // little-endian bytes, end byte 0xFE at offset 17, then the body: 21 bytes in all.
  const Bytes expected = {0xFF, 0x0A, 0x00, 0x20, 0x02, 3,    0,    0,    0,    0x08, 0x07,
                          0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0xFE, 9,    8,    7};
  EXPECT_EQ(m, expected);
  MessageView view;
  ASSERT_TRUE(DecodeMessage(m, &view).ok());
  EXPECT_EQ(view.header.kind, 0x0220000Au);
  EXPECT_EQ(view.header.sequence, 0x0102030405060708ull);
  EXPECT_EQ(view.body.size(), 3u);
}

TEST(MessageTest, ValidityOfStartAndEndBytes) {
  struct Case {
    uint8_t start, end;
    CodecError error;
  };
  // 0xF0 passes as a start byte as well as 0xFF, while 0xFE does not; the end byte must be exactly
  // 0xFE.
  const Case cases[] = {{0xFF, 0xFE, CodecError::kOk},
                        {0xF0, 0xFE, CodecError::kOk},
                        {0xFE, 0xFE, CodecError::kBadStartByte},
                        {0xFF, 0xFF, CodecError::kBadEndByte}};
  for (const Case& c : cases) {
    Bytes m = EncodeMessage(MessageKind::kLoggedIn, 0, {});
    m[0] = c.start;
    // Offset 17 is the end byte, the last of the 18 header bytes.
    m[17] = c.end;
    MessageView view;
    EXPECT_EQ(DecodeMessage(m, &view).error(), c.error);
  }
  // Any prefix shorter than the header, down to the empty one, is kTruncated.
  for (size_t cut = 0; cut < kMessageHeaderSize; ++cut) {
    const Bytes m = EncodeMessage(MessageKind::kLoggedIn, 0, {});
    MessageView view;
    EXPECT_EQ(DecodeMessage(ByteSpan(m).first(cut), &view).error(), CodecError::kTruncated);
  }
}

TEST(MessageTest, BodyIsEverythingAfterTheHeader) {
  // The link takes the rest of the reply as the body, whatever the length
  // field says.
  Bytes m = EncodeMessage(MessageKind::kTableList, 0, Bytes(10, 'a'));
  // The low byte of the body length (offsets 5..8) is set to 2 while ten body bytes follow.
  m[5] = 2;
  MessageView view;
  ASSERT_TRUE(DecodeMessage(m, &view).ok());
  EXPECT_EQ(view.body.size(), 10u);
}

TEST(BatchTest, TimeOnly) {
  BatchWriter w(39522.25);
  const Bytes body = w.Take();
  // A batch with no items is just its 8-byte time, without even a count byte.
  EXPECT_EQ(body.size(), 8u);
  BatchReader r(body);
  double t = 0;
  ASSERT_TRUE(r.Start(&t).ok());
  // The time comes back unchanged and is compared exactly as a double.
  EXPECT_EQ(t, 39522.25);
  EXPECT_EQ(r.count(), 0u);
  InnerMessage item;
  // Next returns false at the end without putting the reader in error.
  EXPECT_FALSE(r.Next(&item));
  EXPECT_TRUE(r.status().ok());
}

TEST(BatchTest, RoundTripAndCap) {
  BatchWriter w(1.5);
  ASSERT_TRUE(w.Add(MessageKind::kRecordUpdate, Bytes{1, 2, 3}));
  ASSERT_TRUE(w.Add(0x12345678, Bytes{}));
  ASSERT_TRUE(w.Add(MessageKind::kDeletionMark, TableNameBody("object")));
  // Items 4 through kMaxBatchItems fill the batch; the count of 255 read back below is that limit.
  for (size_t k = 3; k < kMaxBatchItems; ++k) ASSERT_TRUE(w.Add(0x1, {}));
  // One item past the limit is refused by Add.
  EXPECT_FALSE(w.Add(0x1, {}));
  const Bytes body = w.Take();
  BatchReader r(body);
  double t = 0;
  ASSERT_TRUE(r.Start(&t).ok());
  EXPECT_EQ(r.count(), 255u);
  InnerMessage item;
  ASSERT_TRUE(r.Next(&item));
  EXPECT_EQ(item.header.kind, KindValue(MessageKind::kRecordUpdate));
  EXPECT_EQ(Bytes(item.body.begin(), item.body.end()), (Bytes{1, 2, 3}));
  ASSERT_TRUE(r.Next(&item));
  EXPECT_EQ(item.header.kind, 0x12345678u);
  EXPECT_TRUE(item.body.empty());
  ASSERT_TRUE(r.Next(&item));
  std::string table;
  // The third item's body is a table-name slot and decodes as one.
  ASSERT_TRUE(DecodeTableName(item.body, &table).ok());
  EXPECT_EQ(table, "object");
  size_t rest = 0;
  while (r.Next(&item)) ++rest;
  // 252 = 255 items minus the three already read.
  EXPECT_EQ(rest, 252u);
  EXPECT_TRUE(r.status().ok());
}

TEST(BatchTest, CutAtEveryByteYieldsOnlyWholeItems) {
  BatchWriter w(2.0);
  w.Add(MessageKind::kRecordUpdate, Seq(40));
  w.Add(MessageKind::kDeletionMark, Seq(13));
  const Bytes body = w.Take();
  // A batch body is the 8-byte time, a one-byte count, then each inner message's 18-byte header
  // and body, so the first item ends at 8 + 1 + 18 + 40 = 67.
  const size_t first_end = 8 + 1 + 18 + 40;
  for (size_t cut = 0; cut < body.size(); ++cut) {
    BatchReader r(ByteSpan(body).first(cut));
    double t = 0;
    // Fewer than 8 bytes cannot even hold the time.
    if (cut < 8) {
      EXPECT_FALSE(r.Start(&t).ok());
      continue;
    }
    ASSERT_TRUE(r.Start(&t).ok());
    size_t whole = 0;
    InnerMessage item;
    while (r.Next(&item)) ++whole;
    // Only items lying wholly inside the cut are yielded: from byte 67 on the first one, and never
    // the incomplete second.
    EXPECT_EQ(whole, cut >= first_end ? 1u : 0u) << "cut at " << cut;
    // Past the time, the count promises two items, so every cut leaves the reader in error; cut 8,
    // which lacks even the count byte, is not checked.
    if (cut > 8) {
      EXPECT_FALSE(r.status().ok()) << "cut at " << cut;
    }
  }
}

TEST(BatchTest, InnerLengthOverrunningTheBody) {
  BatchWriter w(2.0);
  w.Add(MessageKind::kRecordUpdate, Seq(4));
  w.Add(MessageKind::kRecordUpdate, Seq(4));
  Bytes body = w.Take();
  // Second item claims far more than follows.
  const size_t second = 8 + 1 + 18 + 4;
  body[second + 5] = 0xFF;
  body[second + 6] = 0xFF;
  BatchReader r(body);
  double t = 0;
  ASSERT_TRUE(r.Start(&t).ok());
  InnerMessage item;
  // The first, intact item is still returned before the overrun is found.
  EXPECT_TRUE(r.Next(&item));
  EXPECT_FALSE(r.Next(&item));
  EXPECT_EQ(r.status().error(), CodecError::kTruncated);
}

TEST(BatchTest, InnerStartByteOtherThan255IsFlagged) {
  BatchWriter w(0);
  w.Add(MessageKind::kRecordUpdate, {});
  Bytes body = w.Take();
  // Offset 9 is the first inner message's start byte, right after the time and the count.
  body[9] = 0xF0;
  BatchReader r(body);
  double t;
  r.Start(&t);
  InnerMessage item;
  ASSERT_TRUE(r.Next(&item));
  // The item is yielded anyway; start_ok only flags the odd start byte.
  EXPECT_FALSE(item.start_ok);
}

TEST(BodiesTest, FixedBodies) {
  EXPECT_EQ(HelloBody(), (Bytes{60, 0}));
  EXPECT_EQ(StartNoticeABody(), (Bytes{0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(StartNoticeBBody(), (Bytes{0}));
  // Each of the four version numbers takes two little-endian bytes.
  EXPECT_EQ(VersionReportBody({1, 2, 3, 4}), (Bytes{1, 0, 2, 0, 3, 0, 4, 0}));
  VersionNumbers v;
  ASSERT_TRUE(DecodeVersionReport(Bytes{1, 0, 2, 0, 3, 0, 4, 0}, &v).ok());
  EXPECT_EQ(v, (VersionNumbers{1, 2, 3, 4}));
  // Three bytes fall short of the eight that an encoded report takes.
  EXPECT_FALSE(DecodeVersionReport(Bytes{1, 0, 2}, &v).ok());
}

TEST(BodiesTest, TableNameSlot) {
  const Bytes body = TableNameBody("zadachpo");
  // A length byte followed by the eight name characters.
  ASSERT_EQ(body.size(), 9u);
  EXPECT_EQ(body[0], 8);
  std::string name;
  ASSERT_TRUE(DecodeTableName(body, &name).ok());
  EXPECT_EQ(name, "zadachpo");
  // A longer name is cut to the slot; trailing bytes after the slot ignored.
  Bytes longer = TableNameBody("abcdefghij");
  longer.push_back(0x33);
  ASSERT_TRUE(DecodeTableName(longer, &name).ok());
  EXPECT_EQ(name, "abcdefgh");
  // Eight bytes, one fewer than the slot that an eight-character name filled above, are refused.
  EXPECT_FALSE(DecodeTableName(Bytes(8, 1), &name).ok());
}

TEST(BodiesTest, TableListLineEnds) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  // Lines end at \r\n, at a lone \n or at a lone \r. A final terminator adds no empty line, and an
  // empty input gives none. An empty line between two terminators is kept.
  const Case cases[] = {
      {"", {}},
      {"object\r\nlkuser\r\n", {"object", "lkuser"}},
      {"object\nlkuser", {"object", "lkuser"}},
      {"a\rb\r\nc\n", {"a", "b", "c"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitTableList(AsByteSpan(c.text)), c.lines) << c.text;
  }
  const Bytes body = TableListBody({"object", "evclass"});
  // Encoding always writes \r\n, after the last name too.
  EXPECT_EQ(std::string(body.begin(), body.end()), "object\r\nevclass\r\n");
}

TEST(BodiesTest, PollBody) {
  EXPECT_TRUE(PollBody(std::nullopt).empty());
  const PollEntry entry{"dv8_20080315", 100, 2000, 30};
  const Bytes body = PollBody(entry);
  // A four-byte entry count followed by one fixed-size entry.
  ASSERT_EQ(body.size(), 4u + kPollEntrySize);
  EXPECT_EQ(U32At(body, 0), 1u);
  // The entry opens with the name's length; "dv8_20080315" is 12 characters.
  EXPECT_EQ(body[4], 12);
  // The three numbers sit at offsets 31, 35 and 39 of the entry, after the name's length byte and
  // its slot.
  EXPECT_EQ(U32At(body, 4 + 31), 100u);
  EXPECT_EQ(U32At(body, 4 + 35), 2000u);
  EXPECT_EQ(U32At(body, 4 + 39), 30u);
  std::vector<PollEntry> entries;
  ASSERT_TRUE(DecodePollBody(body, &entries).ok());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], entry);
  // Every cut from one byte up to one short of the whole fails; an empty body is not tried here.
  for (size_t cut = 1; cut < body.size(); ++cut) {
    EXPECT_FALSE(DecodePollBody(ByteSpan(body).first(cut), &entries).ok()) << cut;
  }
  // A count far beyond what follows is refused without reserving.
  Bytes lying = body;
  // Setting the count's top byte announces 0x7F000001 entries, while only one follows.
  lying[3] = 0x7F;
  EXPECT_FALSE(DecodePollBody(lying, &entries).ok());
}

}  // namespace
}  // namespace gate
