#include "gatesvc/link/device_answer.h"

#include <string>

#include "common/byte_reader.h"
#include "common/byte_writer.h"
#include "common/short_string.h"
#include "platform/cp1251.h"

namespace gate {

Bytes DeviceAnswerBody(const Guid& connection, uint32_t number, ByteSpan rest) {
  ByteWriter w(kDeviceAnswerHeadSize + rest.size());
  w.PutBytes(ByteSpan(connection.bytes));
  w.PutU32LE(number);
  w.PutBytes(rest);
  return w.Take();
}

CodecStatus DecodeDeviceAnswer(ByteSpan body, DeviceAnswerView* answer) {
  ByteReader in(body);
  if (!in.ReadInto(answer->connection.bytes.data(), answer->connection.bytes.size())) {
    return CodecStatus::Error(CodecError::kTruncated, "device answer connection", 0);
  }
  if (!in.ReadU32LE(&answer->number)) {
    return CodecStatus::Error(CodecError::kTruncated, "device answer number", 16);
  }
  answer->rest = body.subspan(in.position());
  return CodecStatus::Ok();
}

const std::string& DeviceAnswerSender() {
  static const std::string text = Ansi("ОА ООО Норик Плюс");
  return text;
}

Bytes DeviceMessageEntry(const DeviceAnswerView& answer) {
  const size_t frame_size = kDeviceMessageHeadSize + answer.rest.size();
  ByteWriter w(answer.connection.bytes.size() + frame_size);
  w.PutBytes(ByteSpan(answer.connection.bytes));
  w.PutU8(0xFF);
  // The body of a message is capped far below 4 GiB, so the count fits.
  w.PutU32BE(static_cast<uint32_t>(frame_size - 6));
  w.PutU8(0xFE);
  w.PutU32BE(answer.number);
  w.PutU8(kDeviceAnswerKind);
  PutVariableText(w, DeviceAnswerSender());
  w.PutBytes(answer.rest);
  return w.Take();
}

bool DeviceAnswerHandler::OnDeviceAnswer(ByteSpan body) {
  DeviceAnswerView answer;
  if (!DecodeDeviceAnswer(body, &answer).ok()) {
    refused_.fetch_add(1);
    return false;
  }
  // An answer for a connection that has gone is dropped by the server; one
  // the server could not queue (its ring full) is lost, and said so.
  if (send_packet_ && send_packet_(DeviceMessageEntry(answer))) {
    forwarded_.fetch_add(1);
  } else {
    dropped_.fetch_add(1);
    if (log_) log_("device answer " + std::to_string(answer.number) + " dropped: the packet server did not take it");
  }
  return true;
}

}  // namespace gate
