/*
 * Keeps the replicated tables in creation order, with a name index and the positions of the nine
 * known tables. CreateTable appends a table wired to the send handler. LoadTableImage parses an
 * image into a separate table; InstallTableImage then swaps its columns into the registered table
 * and refreshes its view. For an evclass loaded without error, it also rebuilds the event class
 * map.
 */
#include "gatesvc/replica/table_registry.h"

#include "tables/images.h"
#include "tables/station_fields.h"
#include "tables/table.h"

namespace gate {

namespace {

// Indexed by KnownTable, so the order of these names must match the enum's.
constexpr std::string_view kKnownNames[kKnownTableCount] = {
    "object", "lkuser", "lkuo", "evclass", "obslrt", "zayavki", "zadach", "zadachpo", "zadachp"};

// Event class records: the code in field 1, the device code in field 8.

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string_view KnownTableName(KnownTable table) {
  return kKnownNames[static_cast<size_t>(table)];
}

std::optional<KnownTable> KnownTableOf(std::string_view name) {
  for (size_t i = 0; i < kKnownTableCount; ++i) {
    if (kKnownNames[i] == name) return static_cast<KnownTable>(i);
  }
  return std::nullopt;
}

bool IsTableName(std::string_view name) {
  // "zadachpo" (8 characters) passes; "9abc" and any 9-character name fail.
  if (name.empty() || name.size() > 8 || !IsLetter(name[0])) return false;
  for (char c : name) {
    if (!IsLetter(c) && !IsDigit(c)) return false;
  }
  return true;
}

TableRegistry::TableRegistry() {
  RecursiveMutexLock lock(&table_lock_);
  // Every known table reads -1 until NotePosition records it.
  positions_.fill(-1);
}

TableRegistry::~TableRegistry() {
  RecursiveMutexLock lock(&table_lock_);
  tables_.clear();
}

void TableRegistry::SetSendHandler(SendHandler handler) {
  MutexLock lock(&send_mu_);
  send_handler_ = std::move(handler);
}

TGFBaseC* TableRegistry::Find(std::string_view name) const {
  const int at = FindPosition(name);
  return at < 0 ? nullptr : tables_[static_cast<size_t>(at)].get();
}

int TableRegistry::FindPosition(std::string_view name) const {
  const auto it = positions_by_name_.find(name);
  return it == positions_by_name_.end() ? -1 : it->second;
}

TGFBaseC* TableRegistry::known(KnownTable table) const {
  const int at = position(table);
  // A recorded position past the end of the list answers nullptr instead of indexing out of range.
  if (at < 0 || static_cast<size_t>(at) >= tables_.size()) return nullptr;
  return tables_[static_cast<size_t>(at)].get();
}

void TableRegistry::NotePosition(std::string_view name, int position) {
  if (const std::optional<KnownTable> known_table = KnownTableOf(name)) {
    positions_[static_cast<size_t>(*known_table)] = position;
  }
}

int TableRegistry::CreateTable(std::string_view name) {
  if (!IsTableName(name)) return -1;
  RecursiveMutexLock lock(&table_lock_);
  const int existing = FindPosition(name);
  // A duplicate name answers the existing position instead of adding a second table.
  if (existing >= 0) return existing;
  if (tables_.size() >= kMaxTables) return -1;
  auto table = std::make_unique<TGFBaseC>(name);
  table->SetReady(false);
  // The registry owns its tables, so it outlives every call of this.
  table->OnNetDataSend = [this](TGFBaseC&, int32_t command, ByteSpan image) {
    MutexLock send_lock(&send_mu_);
    // With no handler set, the send is reported as failed.
    return send_handler_ ? send_handler_(command, image) : false;
  };
  tables_.push_back(std::move(table));
  const int position = static_cast<int>(tables_.size() - 1);
  positions_by_name_.emplace(std::string(name), position);
  return position;
}

TableRegistry::LoadedImage TableRegistry::LoadTableImage(std::string_view name, ByteSpan image,
                                                          const FullTableLimits& limits) {
  FullTableHeader header;
  // An image too short for its header still goes through the load for its status. It passes no
  // table, though, so the registered table keeps its columns.
  const bool has_header = ReadFullTableHeader(image, &header).ok();
  TGFBaseC loaded{name};
  ImageStatus status = LoadFullTable(loaded, image, limits);
  return InstallTableImage(name, has_header ? &loaded : nullptr, std::move(status));
}

TableRegistry::LoadedImage TableRegistry::InstallTableImage(std::string_view name,
                                                             TGFBaseC* loaded,
                                                             ImageStatus status) {
  LoadedImage result;
  int position = FindPosition(name);
  if (position < 0) position = CreateTable(name);
  if (position < 0) return result;
  result.table = tables_[static_cast<size_t>(position)].get();
  // CreateTable does not record known positions, so each install notes the position here.
  NotePosition(name, position);
  // After the swap, `loaded` holds the table's previous columns.
  if (loaded != nullptr) result.table->SwapColumns(*loaded);
  result.status = std::move(status);
  result.table->Refresh();
  result.table->SetFlagRefresh(true);
  // The table is matched by its own name, and only after a successful load, so a broken evclass
  // image leaves the previous map.
  if (result.status.ok() && result.table->NameTable() == KnownTableName(KnownTable::kEvclass)) {
    RebuildEventClasses(*result.table);
  }
  return result;
}

void TableRegistry::DropAll() {
  for (const std::unique_ptr<TGFBaseC>& table : tables_) {
    table->SetReady(false);
    table->Clear();
  }
  tables_.clear();
  positions_by_name_.clear();
  positions_.fill(-1);
}

void TableRegistry::RebuildEventClasses(TGFBaseC& evclass) {
  // Classes absent from the table read as device 0.
  event_classes_.fill(0);
  const int32_t count = evclass.Count();
  for (int32_t p = 1; p <= count; ++p) {
    const int32_t code = evclass.FieldByNumberAt(evclass_field::kCode, p)->AsInteger();
    // Codes outside 0 to 65535 are skipped; a repeated code keeps the device of its last row.
    if (code < 0 || code >= static_cast<int32_t>(kEventClassCount)) continue;
    const int32_t device = evclass.FieldByNumberAt(evclass_field::kDeviceCode, p)->AsInteger();
    // Only the low byte is kept: device 0x1234 stores 0x34.
    event_classes_[static_cast<size_t>(code)] = static_cast<uint8_t>(device & 0xFF);
  }
}

}  // namespace gate
