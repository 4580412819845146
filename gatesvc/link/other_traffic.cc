/*
 * Registers batch-only handlers on the link for day-file chunks, device answers and three kinds
 * that have no effect here. The two pointers are captured by value in the handlers, and a null
 * pointer leaves its kind without a handler from this function.
 */
#include "gatesvc/link/other_traffic.h"

#include "gatesvc/journal/day_files_writer.h"
#include "gatesvc/link/device_answer.h"
#include "gatesvc/link/link_thread.h"

namespace gate {

void InstallOtherTraffic(cl* link, DayFilesWriter* day_files,
                         DeviceAnswerHandler* device_answers) {
  if (day_files != nullptr) {
    link->SetHandler(MessageKind::kDayFileChunk, Delivery::kBatch,
                     [day_files](ByteSpan body) { return day_files->OnDayFileChunk(body); });
  }
  if (device_answers != nullptr) {
    link->SetHandler(MessageKind::kDeviceAnswer, Delivery::kBatch, [device_answers](ByteSpan body) {
      return device_answers->OnDeviceAnswer(body);
    });
  }
  // The station's resource texts, table blobs and group data mean nothing
  // to this service.
  for (MessageKind kind : {MessageKind::kResourceTexts, MessageKind::kTableBlob,
                           MessageKind::kGfData}) {
    // Returning true reports the item as handled without reading its body.
    link->SetHandler(kind, Delivery::kBatch, [](ByteSpan) { return true; });
  }
}

}  // namespace gate
