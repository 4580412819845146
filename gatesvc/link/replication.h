#pragma once

// Replication of the station's databases into the core's table registry:
// the handlers of `TableList`, `FullTable`, `RecordUpdate`, `DeletionMark`,
// `TableComplete`, `PostAck` and `DropAll`, and the `TableLoaded` message
// after each full load.
//
// Construction installs the handlers into the link (before it starts) and
// makes every table the registry creates hand its change images to the
// link's `SendChange`. The handlers run on the link thread, each holding the
// table lock for its whole work, except the full load: its image is loaded
// (as it arrives, for a large one) into a table nobody else sees, and only
// the swap into the registry's table takes the lock. The registry and the link must outlive the
// link thread; the object itself must live until the link has terminated.
//
// The public handler functions are what the link calls; tests call them
// directly. Each answers false when the body is malformed (the link then
// stops handling the rest of that reply).

#include <cstdint>
#include <functional>
#include <string>

#include "common/bytes.h"
#include "common/mutex.h"

namespace gate {

class TableRegistry;
class cl;

class Replication {
 public:
  // Told of every full load: the table's name, its record count and whether
  // the image was whole. Runs on the link thread, without the table lock.
  using LoadObserver = std::function<void(const std::string& table, int32_t records, bool whole)>;

  Replication(TableRegistry* registry, cl* link);
  Replication(const Replication&) = delete;
  Replication& operator=(const Replication&) = delete;

  // Set before the link starts.
  void SetLoadObserver(LoadObserver observer) { observer_ = std::move(observer); }

  bool OnTableList(ByteSpan body);
  bool OnFullTable(ByteSpan body);
  bool OnRecordUpdate(ByteSpan body);
  bool OnDeletionMark(ByteSpan body);
  bool OnTableComplete(ByteSpan body);
  bool OnPostAck(ByteSpan body);
  bool OnDropAll(ByteSpan body);

 private:
  TableRegistry* const registry_;
  cl* const link_;
  LoadObserver observer_;
};

}  // namespace gate
