/*
 * Tests the device answer frames: the writers' exact bytes, the 255-byte cut of texts, and
 * ReadAnswerFrame and AnswerFrameSize reading those frames back, refusing every truncated frame,
 * and naming the bad field. It also tests the device request bodies: ReadDeviceRequest, the
 * DeviceBody writers, DeviceRelayMessage and ReadDeviceRelay. Frames are built with the writers
 * and compared with hand-assembled byte lists made by B and Cat.
 */
#include "gatesvc/devices/answer_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gatesvc/devices/device_request.h"
#include "gatesvc/sockets/device_packet.h"
#include "platform/cp1251.h"

namespace gate {
namespace {

Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The heading prefix of technician frames, converted by Ansi; the length bytes of 10 below are
// these 9 bytes plus "t".
const std::string kTechnician = Ansi("Техник - ");

// Each kind's layout, pinned byte for byte. L counts from offset 6 on.
TEST(AnswerFrameTest, KindsByteForByte) {
  const DeviceObjectEntry shop{"N", "A", 3, 0x01020304};
  // Layout: 0xFF, a 4-byte big-endian L, 0xFE, a 4-byte count, the kind, then a length-prefixed
  // heading. Each object is a length-prefixed name and address, a status byte and a 4-byte
  // big-endian number. L = 4 count + 1 kind + 1 length + 1 "F" + 9 object bytes = 16.
  EXPECT_EQ(ObjectListFrame("F", 2, std::vector{shop}),
            Cat({{0xFF, 0, 0, 0, 16, 0xFE, 0, 0, 0, 2, 1, 1}, B("F"),
                 {1, 'N', 1, 'A', 3, 1, 2, 3, 4}}));
  // The unchanged form keeps the count and heading of the full list, sets kind 5 and drops the
  // objects: L = 4 + 1 + 1 + 1 = 7.
  EXPECT_EQ(UnchangedObjectListFrame(ObjectListFrame("F", 2, std::vector{shop})),
            Cat({{0xFF, 0, 0, 0, 7, 0xFE, 0, 0, 0, 2, 5, 1}, B("F")}));
  // Here the count is the number of objects: L = 4 + 1 + 1 + 10 heading bytes + 9 = 25.
  EXPECT_EQ(TechnicianObjectsFrame("t", std::vector{shop}),
            Cat({{0xFF, 0, 0, 0, 25, 0xFE, 0, 0, 0, 1, 3, 10}, B(kTechnician + "t"),
                 {1, 'N', 1, 'A', 3, 1, 2, 3, 4}}));
  // The two trailing zero bytes sit where a journal frame puts its elapsed-text length and its
  // zone byte: L = 4 + 1 + 1 + 10 + 2 = 18.
  EXPECT_EQ(NotInMaintenanceFrame("t"),
            Cat({{0xFF, 0, 0, 0, 18, 0xFE, 0, 0, 0, 0, 5, 10}, B(kTechnician + "t"), {0, 0}}));

  ZoneBlock zones;
  zones.version = 0x12;
  // Zone k gets number 10000 + k, which is 0x2710 + k, written big-endian as 0, 0, 0x27, 0x10 + k,
  // followed by state k.
  for (size_t k = 0; k < 8; ++k) zones.zones[k] = {static_cast<int32_t>(10000 + k), static_cast<uint8_t>(k)};
  const DeviceJournalEntry event{9, 5, 7, 0xAB, "x"};
  Bytes zone_bytes = {1, 0x12};
  for (uint8_t k = 0; k < 8; ++k) zone_bytes.insert(zone_bytes.end(), {0, 0, 0x27, static_cast<uint8_t>(0x10 + k), k});
  // A present zone block is a 1 byte, the version and 8 zones of 5 bytes (42 bytes). The entry is
  // its time as "09:05:07" with a length byte, the device code and a length-prefixed text. L = 4 +
  // 1 + 1 + 10 + 8 + 42 + 12 = 78.
  EXPECT_EQ(JournalFrame("t", "2:00:00", zones, std::vector{event}),
            Cat({{0xFF, 0, 0, 0, 78, 0xFE, 0, 0, 0, 1, 4, 10}, B(kTechnician + "t"), {7}, B("2:00:00"),
                 zone_bytes, {8}, B("09:05:07"), {0xAB, 1, 'x'}}));
  // Without zones only a 0 byte follows the elapsed text: L = 4 + 1 + 1 + 10 + 8 + 1 = 25, with
  // count 0.
  EXPECT_EQ(JournalFrame("t", "0:00:01", std::nullopt, {}),
            Cat({{0xFF, 0, 0, 0, 25, 0xFE, 0, 0, 0, 0, 4, 10}, B(kTechnician + "t"), {7}, B("0:00:01"), {0}}));
}

TEST(AnswerFrameTest, TextsLongerThan255BytesAreCut) {
  const std::string long_text(300, 'z');
  const Bytes frame = ObjectListFrame(long_text, 1, std::vector{DeviceObjectEntry{long_text, "", 0, 1}});
  DecodedAnswer a;
  ASSERT_TRUE(ReadAnswerFrame(frame, 1, &a));
  EXPECT_EQ(a.heading, std::string(255, 'z'));
  ASSERT_EQ(a.objects.size(), 1u);
  EXPECT_EQ(a.objects[0].name, std::string(255, 'z'));
  // 11 bytes of start, L, marker, count and kind, then 256 each for the cut heading and name with
  // their length bytes, 1 for the empty address, 1 for the status and 4 for the number.
  EXPECT_EQ(frame.size(), 11u + 256 + 256 + 1 + 1 + 4);

  const Bytes journal = JournalFrame(long_text, "", std::nullopt, std::vector{DeviceJournalEntry{0, 0, 0, 0, long_text}});
  ASSERT_TRUE(ReadAnswerFrame(journal, 4, &a));
  // In a technician heading the prefix counts toward the 255 bytes.
  EXPECT_EQ(a.heading, (kTechnician + long_text).substr(0, 255));
  EXPECT_EQ(a.journal.at(0).text, std::string(255, 'z'));
}

// Frames written by the writers read back as they were written, answering
// the packet type they belong to.
TEST(AnswerFrameTest, ReaderTakesBackWhatTheWritersWrote) {
  ZoneBlock zones;
  zones.version = 3;
  zones.zones[7] = {-5, 0xFF};
  // The edge values are an object numbered -1 and an all-empty entry, with two Cyrillic texts.
  const std::vector<DeviceObjectEntry> objects = {{Ansi("Склад"), "a", 1, -1}, {"", "", 0, 0}};
  const std::vector<DeviceJournalEntry> journal = {{23, 59, 59, 1, Ansi("Тревога")}, {0, 0, 0, 0, ""}};
  struct Case {
    Bytes frame;
    uint8_t type;
    DecodedAnswer expected;
  };
  const Bytes list = ObjectListFrame("F", 5, objects);
  const Case cases[] = {
      {list, 1, {.kind = 1, .count = 5, .heading = "F", .objects = objects}},
      {UnchangedObjectListFrame(list), 1, {.kind = 5, .count = 5, .heading = "F"}},
      {TechnicianObjectsFrame("t", objects), 3, {.kind = 3, .count = 2, .heading = kTechnician + "t", .objects = objects}},
      {JournalFrame("t", "1:02:03", zones, journal), 4,
       {.kind = 4, .count = 2, .heading = kTechnician + "t", .elapsed = "1:02:03", .zones = zones, .journal = journal}},
      {NotInMaintenanceFrame("t"), 4, {.kind = 5, .count = 0, .heading = kTechnician + "t"}},
  };
  for (const Case& c : cases) {
    DecodedAnswer a;
    std::string error;
    ASSERT_TRUE(ReadAnswerFrame(c.frame, c.type, &a, &error)) << error;
    EXPECT_EQ(a.kind, c.expected.kind);
    EXPECT_EQ(a.count, c.expected.count);
    EXPECT_EQ(a.heading, c.expected.heading);
    EXPECT_EQ(a.objects, c.expected.objects);
    EXPECT_EQ(a.elapsed, c.expected.elapsed);
    EXPECT_EQ(a.zones, c.expected.zones);
    EXPECT_EQ(a.journal, c.expected.journal);

    // AnswerFrameSize reports the byte count of the whole frame.
    size_t size = 0;
    ASSERT_TRUE(AnswerFrameSize(c.frame, &size));
    EXPECT_EQ(size, c.frame.size());
    // Cut at every byte: the stream reader waits for more, the frame reader
    // refuses.
    for (size_t n = 0; n < c.frame.size(); ++n) {
      const ByteSpan cut = ByteSpan(c.frame).first(n);
      ASSERT_TRUE(AnswerFrameSize(cut, &size));
      // A size of 0 means the length is not known yet. Any other size must be beyond the bytes at
      // hand, so the stream reader keeps waiting.
      EXPECT_TRUE(size == 0 || size > n);
      EXPECT_FALSE(ReadAnswerFrame(cut, c.type, &a)) << n;
    }
  }
}

// Each case overwrites one byte of a technician frame that has no objects. The error text must be
// exactly the field's name, e.g. a count of 1 with no object bytes fails at "count", and a heading
// length of 40 runs past the frame.
TEST(AnswerFrameTest, MalformedFramesNameTheField) {
  const Bytes good = TechnicianObjectsFrame("t", {});
  struct Case {
    size_t at;
    uint8_t value;
    const char* field;
  };
  const Case cases[] = {
      {0, 0xFE, "frame start"},  {4, 0x11, "frame length"}, {5, 0xFF, "count marker"},
      {9, 1, "count"},           {10, 9, "answer kind"},    {11, 40, "heading"},
  };
  for (const Case& c : cases) {
    Bytes bad = good;
    bad[c.at] = c.value;
    DecodedAnswer a;
    std::string error;
    EXPECT_FALSE(ReadAnswerFrame(bad, 3, &a, &error)) << c.field;
    EXPECT_EQ(error, c.field);
  }
  // Kind 5 answers only types 1 and 4; a journal frame with a zone byte 2.
  DecodedAnswer a;
  std::string error;
  EXPECT_FALSE(ReadAnswerFrame(NotInMaintenanceFrame("t"), 3, &a, &error));
  Bytes zone = JournalFrame("t", "", std::nullopt, {});
  zone.back() = 2;
  EXPECT_FALSE(ReadAnswerFrame(zone, 4, &a, &error));
  EXPECT_EQ(error, "zone block");
  size_t size = 0;
  // A first byte other than 0xFF is refused at once, and so is a length whose top byte is 0x80.
  EXPECT_FALSE(AnswerFrameSize(Bytes{0x00}, &size));
  EXPECT_FALSE(AnswerFrameSize(Bytes{0xFF, 0x80, 0, 0, 0}, &size));
}

// --- request bodies -----------------------------------------------------------

Bytes Entry(uint8_t type, uint64_t phone, const Bytes& body) {
  // Every entry starts with a connection guid of 0x11 bytes, then the core packet for type, phone
  // and body.
  Guid guid;
  guid.bytes.fill(0x11);
  return WriteCorePacket(guid, {type, phone, body});
}

TEST(DeviceRequestTest, BodiesOfTheFourTypes) {
  DeviceRequest r;
  // A type 1 body is one byte; only the value 1 sets changes_only.
  ASSERT_TRUE(ReadDeviceRequest(Entry(1, 70000000001, {1}), &r));
  EXPECT_EQ(r.type, 1);
  EXPECT_EQ(r.phone, 70000000001u);
  EXPECT_TRUE(r.changes_only);
  ASSERT_TRUE(ReadDeviceRequest(Entry(1, 5, {2}), &r));
  EXPECT_FALSE(r.changes_only);  // only 1 asks for kind 5

  // A command body is three command bytes, then the object number big-endian: 0x2904 = 10500.
  ASSERT_TRUE(ReadDeviceRequest(Entry(2, 5, {0xA, 0xB, 0xC, 0x00, 0x00, 0x29, 0x04}), &r));
  EXPECT_EQ(r.command, (std::array<uint8_t, 3>{0xA, 0xB, 0xC}));
  EXPECT_EQ(r.object, 10500);

  ASSERT_TRUE(ReadDeviceRequest(Entry(3, 5, {}), &r));
  EXPECT_EQ(r.type, 3);

  // Journal body: three bytes (DeviceBodyJournal writes zeros), object 0x2711 = 10001, then held
  // as a signed big-endian 32-bit value: 0xFFFFFFFE = -2. The connection comes from the entry's
  // guid.
  ASSERT_TRUE(ReadDeviceRequest(Entry(4, 5, {9, 9, 9, 0, 0, 0x27, 0x11, 0xFF, 0xFF, 0xFF, 0xFE}), &r));
  EXPECT_EQ(r.object, 10001);
  EXPECT_EQ(r.held, -2);
  EXPECT_EQ(r.connection.bytes[0], 0x11);

  EXPECT_EQ(DeviceBodyCommand({0xA, 0xB, 0xC}, 10500), (Bytes{0xA, 0xB, 0xC, 0, 0, 0x29, 0x04}));
  EXPECT_EQ(DeviceBodyJournal(10001, -2), (Bytes{0, 0, 0, 0, 0, 0x27, 0x11, 0xFF, 0xFF, 0xFF, 0xFE}));
}

// Each type's entry is refused when cut at any byte, and when it is one byte longer than its body
// length.
TEST(DeviceRequestTest, EntriesOfTheWrongLengthAreRefused) {
  for (const uint8_t type : {1, 2, 3, 4}) {
    const Bytes whole = Entry(type, 1, Bytes(static_cast<size_t>(DeviceBodyLength(type)), 0));
    DeviceRequest r;
    for (size_t n = 0; n < whole.size(); ++n) {
      EXPECT_FALSE(ReadDeviceRequest(ByteSpan(whole).first(n), &r)) << int{type} << " " << n;
    }
    Bytes longer = whole;
    longer.push_back(0);
    EXPECT_FALSE(ReadDeviceRequest(longer, &r));
  }
}

TEST(DeviceRequestTest, TheRelayTurnsTheObjectNumberLittleEndian) {
  const Bytes entry = Entry(2, 0x0102030405060708, {0xA, 0xB, 0xC, 0x00, 0x00, 0x29, 0x04});
  const Bytes relay = DeviceRelayMessage(entry);
  Bytes expected = entry;
  // The entry has a 16-byte guid, the type at offset 16, the phone at 17 to 24 and the command at
  // 25 to 27, so the object number is at 28 to 31 and the relay reverses just those four bytes.
  expected[28] = 0x04;
  expected[29] = 0x29;
  expected[30] = 0x00;
  expected[31] = 0x00;
  EXPECT_EQ(relay, expected);
  DeviceRequest r;
  ASSERT_TRUE(ReadDeviceRelay(relay, &r));
  EXPECT_EQ(r.object, 10500);
  EXPECT_EQ(r.phone, 0x0102030405060708u);
  // ReadDeviceRelay refuses a relay one byte short and one whose type byte is not 2.
  EXPECT_FALSE(ReadDeviceRelay(ByteSpan(relay).first(31), &r));
  Bytes other_type = relay;
  other_type[16] = 4;
  EXPECT_FALSE(ReadDeviceRelay(other_type, &r));
}

}  // namespace
}  // namespace gate
