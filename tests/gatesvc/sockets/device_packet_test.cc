/*
 * Checks the device packet codec in its two forms. The wire form is a type byte, then an
 * eight-byte sender number with the most significant byte first, then a body whose length the type
 * fixes. The core form is a 16-byte GUID, the type, the sender number with the least significant
 * byte first, then the body. ReadDevicePacket works as a stream reader: it reports a whole packet,
 * a need for more bytes, or a first byte that is no type. ReadCorePacket can name the field of a
 * bad entry that broke.
 */
#include "gatesvc/sockets/device_packet.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace gate {
namespace {

// The bytes run 0xA0, 0xA1 and on in order, so a GUID byte out of place shows up in a comparison.
Guid TestGuid() {
  Guid guid;
  for (size_t i = 0; i < guid.bytes.size(); ++i) guid.bytes[i] = static_cast<uint8_t>(0xA0 + i);
  return guid;
}

struct TypeCase {
  uint8_t type;
  Bytes body;
};

// One packet of each type; the bodies are the fixed lengths 1, 7, 0 and 11.
const std::vector<TypeCase>& EveryType() {
  // Built once and returned by reference, so callers may index into it, as EveryType()[0] does to
  // get the type-1 body.
  static const std::vector<TypeCase> cases = {
      {1, {0x01}},
      {2, {0x10, 0x20, 0x30, 0x00, 0x00, 0x04, 0xD2}},
      {3, {}},
      {4, {0x00, 0x00, 0x00, 0x00, 0x00, 0x30, 0x39, 0x00, 0x00, 0x00, 0x07}},
  };
  return cases;
}

// A length of -1 marks a byte that is no packet type; only types 1 to 4 have a length.
TEST(DevicePacketTest, BodyLengthByType) {
  const struct {
    int type;
    int length;
  } cases[] = {{0, -1}, {1, 1}, {2, 7}, {3, 0}, {4, 11}, {5, -1}, {0xFF, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(DeviceBodyLength(static_cast<uint8_t>(c.type)), c.length) << "type " << c.type;
  }
}

// Sender number 1 is eight bytes 00 … 01 after the type byte 03 on the wire. In the core entry it
// is 01 00 … 00 after the 16-byte GUID and the type, 25 bytes in all for an empty body.
TEST(DevicePacketTest, SenderNumberOneTravelsBigEndianAndReachesTheCoreLittleEndian) {
  const DevicePacket packet{3, 1, {}};
  const Bytes wire = WriteDevicePacket(packet);
  EXPECT_EQ(wire, (Bytes{0x03, 0, 0, 0, 0, 0, 0, 0, 0x01}));

  DevicePacket read;
  size_t consumed = 0;
  ASSERT_EQ(ReadDevicePacket(wire, &read, &consumed), DeviceReadResult::kPacket);
  const Bytes core = WriteCorePacket(TestGuid(), read);
  ASSERT_EQ(core.size(), 25u);
  const Guid guid = TestGuid();
  EXPECT_EQ(Bytes(core.begin(), core.begin() + 16), Bytes(guid.bytes.begin(), guid.bytes.end()));
  EXPECT_EQ(core[16], 0x03);
  EXPECT_EQ(Bytes(core.begin() + 17, core.end()), (Bytes{0x01, 0, 0, 0, 0, 0, 0, 0}));
}

// The value 0x0102030405060708 makes byte order visible. Wire bytes 1 and 8 hold 0x01 and 0x08,
// and core bytes 17 and 24 hold 0x08 and 0x01.
TEST(DevicePacketTest, EveryTypeRoundTripsThroughBothForms) {
  const uint64_t sender = 0x0102030405060708ULL;
  for (const TypeCase& c : EveryType()) {
    SCOPED_TRACE(static_cast<int>(c.type));
    const Bytes wire = WriteDevicePacket({c.type, sender, c.body});
    ASSERT_EQ(wire.size(), kDevicePacketHeaderSize + c.body.size());
    EXPECT_EQ(wire[1], 0x01);  // most significant byte first
    EXPECT_EQ(wire[8], 0x08);

    DevicePacket read;
    size_t consumed = 0;
    ASSERT_EQ(ReadDevicePacket(wire, &read, &consumed), DeviceReadResult::kPacket);
    EXPECT_EQ(consumed, wire.size());
    EXPECT_EQ(read.type, c.type);
    EXPECT_EQ(read.sender_number, sender);
    EXPECT_EQ(Bytes(read.body.begin(), read.body.end()), c.body);

    const Bytes core = WriteCorePacket(TestGuid(), read);
    EXPECT_EQ(core[17], 0x08);  // least significant byte first
    EXPECT_EQ(core[24], 0x01);
    Guid guid;
    DevicePacket back;
    ASSERT_TRUE(ReadCorePacket(core, &guid, &back));
    EXPECT_EQ(guid, TestGuid());
    EXPECT_EQ(back.type, c.type);
    EXPECT_EQ(back.sender_number, sender);
    EXPECT_EQ(Bytes(back.body.begin(), back.body.end()), c.body);
  }
}

// Every prefix from one byte up to one byte short must give kNeedMore; for type 4 that is cuts 1
// to 19 of a 20-byte packet. The empty prefix is left out because it gives kNotAPacket, as the
// test of first bytes shows.
TEST(DevicePacketTest, EveryCutShortOfAWholePacketNeedsMore) {
  for (const TypeCase& c : EveryType()) {
    const Bytes wire = WriteDevicePacket({c.type, 79161234567ULL, c.body});
    for (size_t cut = 1; cut < wire.size(); ++cut) {
      DevicePacket read;
      size_t consumed = 0;
      EXPECT_EQ(ReadDevicePacket(ByteSpan(wire).first(cut), &read, &consumed),
                DeviceReadResult::kNeedMore)
          << "type " << int{c.type} << " cut " << cut;
    }
  }
}

// consumed counts only the first packet's 9 bytes, so subspan(consumed) starts exactly at the
// second packet.
TEST(DevicePacketTest, BytesAfterAPacketBelongToTheNext) {
  Bytes stream = WriteDevicePacket({3, 7, {}});
  const Bytes second = WriteDevicePacket({1, 8, EveryType()[0].body});
  stream.insert(stream.end(), second.begin(), second.end());

  DevicePacket read;
  size_t consumed = 0;
  ASSERT_EQ(ReadDevicePacket(stream, &read, &consumed), DeviceReadResult::kPacket);
  EXPECT_EQ(read.sender_number, 7u);
  ASSERT_EQ(ReadDevicePacket(ByteSpan(stream).subspan(consumed), &read, &consumed),
            DeviceReadResult::kPacket);
  EXPECT_EQ(read.type, 1);
  EXPECT_EQ(read.sender_number, 8u);
}

// An empty block and first bytes 0, 5 and 0xFF all give kNotAPacket. This holds even when the
// bytes from the second one on would parse as a packet of a valid type.
TEST(DevicePacketTest, AFirstByteThatIsNoTypeIsNotAPacket) {
  for (const Bytes& block : {Bytes{}, Bytes{0x00}, Bytes{0x05, 0, 0, 0, 0, 0, 0, 0, 1},
                             Bytes{0xFF, 0x03, 0, 0, 0, 0, 0, 0, 0, 1}}) {
    DevicePacket read;
    size_t consumed = 0;
    EXPECT_EQ(ReadDevicePacket(block, &read, &consumed), DeviceReadResult::kNotAPacket);
  }
}

// good is the 26-byte core entry of a type-1 packet. with() cuts it or pads it with zeros, and may
// overwrite the type byte at 16. The expected field follows the order of reading: 10 bytes stop
// inside the GUID, 16 stop before the type, type 9 is unknown, 20 stop inside the sender number,
// 25 stop before the one-byte body, and a 27th byte is an error of length.
TEST(DevicePacketTest, CoreReaderNamesTheFieldThatBroke) {
  const Bytes good = WriteCorePacket(TestGuid(), {1, 5, EveryType()[0].body});
  auto with = [&](size_t size, int type = -1) {
    Bytes b = good;
    b.resize(size, 0);
    if (type >= 0) b[16] = static_cast<uint8_t>(type);
    return b;
  };
  const struct {
    Bytes entry;
    std::string field;
  } cases[] = {
      {with(10), "connection GUID"},
      {with(16), "packet type"},
      {with(good.size(), 9), "packet type"},
      {with(20), "sender number"},
      {with(25), "body"},
      {with(good.size() + 1), "length"},
  };
  for (const auto& c : cases) {
    Guid guid;
    DevicePacket packet;
    std::string error;
    EXPECT_FALSE(ReadCorePacket(c.entry, &guid, &packet, &error));
    EXPECT_EQ(error, c.field) << "size " << c.entry.size();
  }
}

}  // namespace
}  // namespace gate
