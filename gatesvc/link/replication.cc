#include "gatesvc/link/replication.h"

#include <malloc.h>

#include <algorithm>
#include <string>

#include "gatesvc/link/link_thread.h"
#include "gatesvc/link/message_bodies.h"
#include "gatesvc/replica/table_registry.h"
#include "tables/images.h"
#include "tables/station_images.h"
#include "tables/table.h"

namespace gate {

namespace {

// Old columns above this size are handed back to the system when freed.
constexpr size_t kTrimAfterBytes = size_t{4} << 20;

}  // namespace

Replication::Replication(TableRegistry* registry, cl* link) : registry_(registry), link_(link) {
  registry_->SetSendHandler([link](int32_t command, ByteSpan image) {
    return link->SendChange(static_cast<uint32_t>(command), image);
  });
  const auto bind = [this](bool (Replication::*handler)(ByteSpan)) {
    return [this, handler](ByteSpan body) { return (this->*handler)(body); };
  };
  link_->SetHandler(MessageKind::kTableList, Delivery::kStandalone, bind(&Replication::OnTableList));
  link_->SetHandler(MessageKind::kFullTable, Delivery::kBoth, bind(&Replication::OnFullTable));
  link_->SetHandler(MessageKind::kRecordUpdate, Delivery::kBoth,
                    bind(&Replication::OnRecordUpdate));
  link_->SetHandler(MessageKind::kDeletionMark, Delivery::kBatch,
                    bind(&Replication::OnDeletionMark));
  link_->SetHandler(MessageKind::kTableComplete, Delivery::kStandalone,
                    bind(&Replication::OnTableComplete));
  link_->SetHandler(MessageKind::kPostAck, Delivery::kStandalone, bind(&Replication::OnPostAck));
  link_->SetHandler(MessageKind::kDropAll, Delivery::kStandalone, bind(&Replication::OnDropAll));
}

bool Replication::OnTableList(ByteSpan body) {
  RecursiveMutexLock lock(registry_->table_lock());
  for (const std::string& name : SplitTableList(body)) {
    // A name that cannot be a table's ends the list.
    if (registry_->CreateTable(name) < 0) return false;
  }
  return true;
}

bool Replication::OnFullTable(ByteSpan body) {
  // A large image is handed over while it still arrives: each piece is
  // asked for before it is read.
  if (!link_->NeedReplyBytes(body.data() + std::min(body.size(), kFullTableHeaderSize))) {
    return false;
  }
  FullTableHeader header;
  if (!ReadFullTableHeader(body, &header).ok()) return false;
  {
    // The table is listed (and a name that cannot be a table's refused)
    // before its image is loaded, as when the whole image was loaded in place.
    RecursiveMutexLock lock(registry_->table_lock());
    if (registry_->CreateTable(header.table_name) < 0) return false;
  }
  // The image is loaded into a table that nobody else sees, without the
  // table lock: readers keep the old table while the image arrives.
  TGFBaseC loaded(header.table_name);
  bool stopped = false;
  FullTableLimits limits;
  // A stop request ends a long load (a hostile image of many fields)
  // at the next field, so that shutdown does not wait for it.
  limits.stop = [link = link_, &stopped] { return stopped = link->stopping(); };
  // Each column block, once copied into its table, goes back to the
  // system: the image and the table are not resident together.
  limits.consumed = [link = link_, image = body.data()](size_t offset) {
    link->ReleaseReplyBefore(image + offset);
  };
  limits.need = [link = link_, image = body.data()](size_t end) {
    return link->NeedReplyBytes(image + end);
  };
  ImageStatus status = LoadFullTable(loaded, body, limits);
  // An image that did not arrive whole (the link failed, timed out or is
  // stopping) leaves the table as it was; the link reconnects as after any
  // read error.
  if (stopped || !link_->ReceiveWholeReply()) return false;
  std::string name;
  int32_t records = 0;
  bool whole = false;
  {
    RecursiveMutexLock lock(registry_->table_lock());
    // A broken image is swapped in as far as it was loaded: readers see
    // what was loaded, as after an image loaded in place.
    const TableRegistry::LoadedImage installed =
        registry_->InstallTableImage(header.table_name, &loaded, std::move(status));
    if (installed.table == nullptr) return false;
    TGFBaseC& table = *installed.table;
    if (installed.status.ok() && link_->running() && link_->connected()) {
      link_->Send(MessageKind::kTableLoaded, TableNameBody(table.NameTable()));
    }
    name = table.NameTable();
    records = table.PhysicalCount();
    whole = installed.status.ok();
  }
  // `loaded` now holds the old columns, freed here, after the lock is
  // released. The memory of a large table goes back to the system at once:
  // the allocator would otherwise keep much of it for later.
  const bool large = loaded.MemoryBytes() > kTrimAfterBytes;
  loaded.Clear();
  if (large) ::malloc_trim(0);
  // Told after the table lock is released: the observer logs.
  if (observer_) observer_(name, records, whole);
  return whole;
}

bool Replication::OnRecordUpdate(ByteSpan body) {
  RecordUpdateHeader header;
  if (!ReadRecordUpdateHeader(body, &header).ok()) return false;
  bool count_exceeded = false;
  bool applied = false;
  {
    RecursiveMutexLock lock(registry_->table_lock());
    TGFBaseC* table = registry_->Find(header.table_name);
    if (table == nullptr) return true;
    const int64_t stored = static_cast<int64_t>(table->KeyColumnLength());
    count_exceeded = header.record_index < 0 || header.record_index > stored;
    applied = table->ApplyRecordImage(body).ok();
    table->Refresh();
    table->SetFlagRefresh(true);
  }
  if (count_exceeded) {
    link_->log().Write(LinkLog::CountExceeded() + std::to_string(header.record_index) + " " +
                       header.table_name);
  }
  return applied;
}

bool Replication::OnDeletionMark(ByteSpan body) {
  DeletionMark mark;
  if (!ReadDeletionMark(body, &mark).ok()) return false;
  RecursiveMutexLock lock(registry_->table_lock());
  for (size_t i = 0; i < registry_->size(); ++i) {
    TGFBaseC* table = registry_->at(i);
    if (table->NameTable() != mark.table_name) continue;
    table->MarkDeleted(mark.key);
    table->Refresh();
    table->SetFlagRefresh(true);
  }
  return true;
}

bool Replication::OnTableComplete(ByteSpan body) {
  std::string name;
  if (!DecodeTableName(body, &name).ok()) return false;
  RecursiveMutexLock lock(registry_->table_lock());
  if (TGFBaseC* table = registry_->Find(name)) table->SetReady(true);
  return true;
}

bool Replication::OnPostAck(ByteSpan body) {
  std::string name;
  if (!DecodeTableName(body, &name).ok()) return false;
  RecursiveMutexLock lock(registry_->table_lock());
  bool any = false;
  for (size_t i = 0; i < registry_->size(); ++i) {
    TGFBaseC* table = registry_->at(i);
    if (table->NameTable() != name) continue;
    table->EndEdit();
    any = true;
  }
  // The change comes back as a record update in the reply to this poll.
  if (any) link_->PollNow();
  return true;
}

bool Replication::OnDropAll(ByteSpan) {
  RecursiveMutexLock lock(registry_->table_lock());
  registry_->DropAll();
  return true;
}

}  // namespace gate
