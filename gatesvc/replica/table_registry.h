#pragma once

// The service core's table registry: the list of replicated tables in order
// of creation, the positions of the nine tables the service reads, the
// re-entrant table lock and the event class map.
//
// The table lock guards everything here and every table in the list: take it
// (`RecursiveMutexLock lock(registry.table_lock())`) around every lookup, read
// and change. The thread that holds it may take it again, so a handler that
// holds it may call `CreateTable`. A `TGFBaseC*` from the registry is valid
// while the lock is held and until `DropAll`.
//
// Positions are 0-based indexes into the table list; -1 means that the table
// has not arrived since the start or since the last `DropAll`. Tables are only
// appended, so a position stays valid until `DropAll` removes them all.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "common/bytes.h"
#include "common/mutex.h"
#include "tables/image_status.h"
#include "tables/images.h"
#include "common/thread_annotations.h"

namespace gate {

class TGFBaseC;

// The nine tables that the service reads, in the order of their positions.
enum class KnownTable : uint8_t {
  kObject,    // "object": guarded objects
  kLkuser,    // "lkuser": cabinet users and technicians
  kLkuo,      // "lkuo": links between users and objects
  kEvclass,   // "evclass": event classes
  kObslrt,    // "obslrt": maintenance card rows
  kZayavki,   // "zayavki": requests
  kZadach,    // "zadach": read with the assignments
  kZadachpo,  // "zadachpo": read with the assignments
  kZadachp,   // "zadachp": assignments
};
inline constexpr size_t kKnownTableCount = 9;

std::string_view KnownTableName(KnownTable table);
std::optional<KnownTable> KnownTableOf(std::string_view name);

// Whether `name` can be a table's name: letters, digits and underscores, not
// beginning with a digit, 1 to 8 characters.
bool IsTableName(std::string_view name);

inline constexpr size_t kEventClassCount = 65536;

// Tables the station may create: its own databases are a few dozen; a table
// list or a stream of full images naming more is hostile or broken.
inline constexpr size_t kMaxTables = 1024;

class TableRegistry {
 public:
  // Hands a table's change image on (the link's `SendChange`).
  using SendHandler = std::function<bool(int32_t command, ByteSpan image)>;

  TableRegistry();
  ~TableRegistry();
  TableRegistry(const TableRegistry&) = delete;
  TableRegistry& operator=(const TableRegistry&) = delete;

  RecursiveMutex* table_lock() const RETURN_CAPABILITY(table_lock_) { return &table_lock_; }

  // Every table created from now on hands its change images to `handler`
  // (its `OnNetDataSend`).
  void SetSendHandler(SendHandler handler) EXCLUDES(table_lock_);

  // The table list.
  size_t size() const REQUIRES(table_lock_) { return tables_.size(); }
  TGFBaseC* at(size_t position) const REQUIRES(table_lock_) { return tables_[position].get(); }
  // The first table of that name, or nullptr / -1.
  TGFBaseC* Find(std::string_view name) const REQUIRES(table_lock_);
  int FindPosition(std::string_view name) const REQUIRES(table_lock_);

  // The position of a known table (-1 when it has not arrived), the table
  // itself or nullptr.
  int position(KnownTable table) const REQUIRES(table_lock_) {
    return positions_[static_cast<size_t>(table)];
  }
  TGFBaseC* known(KnownTable table) const REQUIRES(table_lock_);
  // Records `position` when `name` is one of the nine names.
  void NotePosition(std::string_view name, int position) REQUIRES(table_lock_);

  // Appends a table of that name unless one exists; answers the position of
  // the new or existing table, or -1 for a name that cannot be a table's or
  // when the list holds kMaxTables already.
  // A new table is not ready and sends its changes to the send handler.
  int CreateTable(std::string_view name) EXCLUDES(send_mu_);

  // A full-table image as the station sends it, for the table `name`
  // (created when new): loaded, its view rebuilt even after a broken image
  // (readers see what was loaded, never a view of the cleared table), its
  // change flag set, its position noted, and the event class map rebuilt
  // from a whole "evclass". A null table when no table of that name can be
  // made. The image is loaded apart and then swapped in (`InstallTableImage`);
  // the old columns are freed under the lock.
  struct LoadedImage {
    TGFBaseC* table = nullptr;
    ImageStatus status;
  };
  LoadedImage LoadTableImage(std::string_view name, ByteSpan image,
                             const FullTableLimits& limits = {}) REQUIRES(table_lock_);

  // The second half of a full load whose image was loaded (`LoadFullTable`)
  // into `loaded`, a table nobody else sees, without the lock, so that no
  // reader waited for the image: the table `name` (created when new) takes
  // its columns (`SwapColumns`; `loaded` gets the old ones, to be freed after
  // the lock is released), and then everything `LoadTableImage` does after
  // the load. `status` is the load's. With `loaded` null (an image shorter
  // than its header) the table's columns stay.
  LoadedImage InstallTableImage(std::string_view name, TGFBaseC* loaded, ImageStatus status)
      REQUIRES(table_lock_);

  // Clears and destroys every table, empties the list and sets the nine
  // positions to -1. The event class map keeps its contents.
  void DropAll() REQUIRES(table_lock_);

  // The event class map: entry c is the device code of event class c.
  uint8_t EventClass(uint16_t code) const REQUIRES(table_lock_) { return event_classes_[code]; }
  const std::array<uint8_t, kEventClassCount>& event_classes() const REQUIRES(table_lock_) {
    return event_classes_;
  }
  // Rebuilds the map from a freshly loaded "evclass" table: all entries 0,
  // then for each view position entry (field 1) := low byte of field 8.
  void RebuildEventClasses(TGFBaseC& evclass) REQUIRES(table_lock_);

 private:
  mutable RecursiveMutex table_lock_;
  std::vector<std::unique_ptr<TGFBaseC>> tables_ GUARDED_BY(table_lock_);
  // Table name -> position, so that a lookup does not walk the list.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, int, NameHash, std::equal_to<>> positions_by_name_
      GUARDED_BY(table_lock_);
  std::array<int, kKnownTableCount> positions_ GUARDED_BY(table_lock_);
  std::array<uint8_t, kEventClassCount> event_classes_ GUARDED_BY(table_lock_){};

  // Tables call the send handler while they post, on request-handler
  // threads; it has a small lock of its own so that it can be set at any
  // time. It only queues, so holding that lock while it runs is cheap.
  Mutex send_mu_;
  SendHandler send_handler_ GUARDED_BY(send_mu_);
};

}  // namespace gate
