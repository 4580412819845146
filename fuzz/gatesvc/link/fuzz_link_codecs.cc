// Feeds arbitrary bytes to the decoders of the message-server link: the
// transport frame (with inflation), the message header, the batch reply
// walk and the small bodies. Nothing may crash, read out of bounds or
// allocate beyond the cap.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gatesvc/link/frame.h"
#include "gatesvc/link/message.h"
#include "gatesvc/link/message_bodies.h"

namespace {

constexpr size_t kCap = 1 << 20;

void WalkBatch(gate::ByteSpan body) {
  gate::BatchReader batch(body);
  double t = 0;
  if (!batch.Start(&t).ok()) return;
  gate::InnerMessage item;
  while (batch.Next(&item)) {
    std::string name;
    gate::DecodeTableName(item.body, &name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const gate::ByteSpan bytes(data, size);

  // As a frame: the message inside is decoded further.
  gate::Bytes message;
  size_t consumed = 0;
  if (gate::DecodeFrame(bytes, kCap, &message, &consumed).ok()) {
    gate::MessageView view;
    if (gate::DecodeMessage(message, &view).ok()) WalkBatch(view.body);
  }

  // As a message and as a batch body directly.
  gate::MessageView view;
  if (gate::DecodeMessage(bytes, &view).ok()) {
    std::vector<gate::PollEntry> entries;
    gate::DecodePollBody(view.body, &entries);
    gate::SplitTableList(view.body);
    gate::VersionNumbers version;
    gate::DecodeVersionReport(view.body, &version);
  }
  WalkBatch(bytes);
  return 0;
}
