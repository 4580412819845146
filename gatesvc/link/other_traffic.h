#pragma once

// The link's traffic besides the databases: `DayFileChunk` to the day files'
// writer, `DeviceAnswer` to the binary packet server, and the kinds accepted
// without effect (`ResourceTexts`, `TableBlob`, `GfData`), each skipped by
// its body length. All of them arrive inside batch replies.
//
// `InstallOtherTraffic` sets the handlers before the link starts; the writer
// and the answer handler must outlive the link thread. The handlers run on
// the link thread.

namespace gate {

class DayFilesWriter;
class DeviceAnswerHandler;
class cl;

void InstallOtherTraffic(cl* link, DayFilesWriter* day_files, DeviceAnswerHandler* device_answers);

}  // namespace gate
