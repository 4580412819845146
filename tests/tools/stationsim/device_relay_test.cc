/*
 * Drives DeviceRelayScript with relay messages built around a type-2 core packet and checks the
 * answer body it returns: its connection, its number and its text. Calls switch the script between
 * its default answer, a set answer, no answer and back again.
 */
#include "tools/stationsim/device_relay.h"

#include <gtest/gtest.h>

#include "common/short_string.h"
#include "gatesvc/devices/device_request.h"
#include "gatesvc/link/device_answer.h"
#include "gatesvc/sockets/device_packet.h"
#include "platform/cp1251.h"

namespace gate {
namespace {

Bytes Relay(const Guid& guid, int32_t object) {
  return DeviceRelayMessage(WriteCorePacket(guid, {2, 70000000001, DeviceBodyCommand({0x0A, 0x0B, 0x0C}, object)}));
}

// The text of an answer body's short string.
std::string TextOf(const DeviceAnswerView& a) {
  // The answer's rest must be one variable text with nothing after it.
  ByteReader in(a.rest);
  std::string text;
  EXPECT_TRUE(ReadVariableText(in, &text));
  EXPECT_TRUE(in.AtEnd());
  return text;
}

TEST(DeviceRelayScriptTest, AnswersForTheSameConnectionAsScripted) {
  Guid guid;
  guid.bytes.fill(0x5A);
  DeviceRelayScript script;
  DeviceAnswerView a;

  std::optional<Bytes> body = script.AnswerFor(Relay(guid, 10004));
  ASSERT_TRUE(body);
  ASSERT_TRUE(DecodeDeviceAnswer(*body, &a).ok());
  EXPECT_EQ(a.connection, guid);
  EXPECT_EQ(a.number, 1u);
  // The default answer has number 1 and names the command bytes in hex and the object.
  EXPECT_EQ(TextOf(a), Ansi("Команда 0A0B0C принята, объект 10004"));

  script.AnswerWith(7, Ansi("Отказ"));
  body = script.AnswerFor(Relay(guid, 10004));
  ASSERT_TRUE(body && DecodeDeviceAnswer(*body, &a).ok());
  EXPECT_EQ(a.number, 7u);
  EXPECT_EQ(TextOf(a), Ansi("Отказ"));

  script.AnswerNothing();
  EXPECT_FALSE(script.AnswerFor(Relay(guid, 10004)));
  script.AnswerByDefault();
  EXPECT_TRUE(script.AnswerFor(Relay(guid, 10004)));

  // Anything but a whole type-2 packet gets no answer.
  const Bytes relay = Relay(guid, 10004);
  EXPECT_FALSE(script.AnswerFor(ByteSpan(relay).first(31)));
  EXPECT_FALSE(script.AnswerFor({}));
  // relays counts every call, six here, including the one answered with nothing, the cut packet
  // and the empty message.
  EXPECT_EQ(script.relays(), 6u);
}

}  // namespace
}  // namespace gate
