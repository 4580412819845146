#include "gatesvc/link/replication.h"

#include <string>

#include "gatesvc/link/link_thread.h"
#include "gatesvc/link/message_bodies.h"
#include "gatesvc/replica/table_registry.h"
#include "tables/images.h"
#include "tables/station_images.h"
#include "tables/table.h"

namespace gate {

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
  FullTableHeader header;
  if (!ReadFullTableHeader(body, &header).ok()) return false;
  std::string name;
  int32_t records = 0;
  bool whole = false;
  {
    RecursiveMutexLock lock(registry_->table_lock());
    // A stop request ends a long load (a hostile image of many fields)
    // at the next field, so that shutdown does not wait for it.
    FullTableLimits limits;
    limits.stop = [link = link_] { return link->stopping(); };
    // Each column block, once copied into its table, goes back to the
    // system: the image and the table are not resident together.
    limits.consumed = [link = link_, image = body.data()](size_t offset) {
      link->ReleaseReplyBefore(image + offset);
    };
    const TableRegistry::LoadedImage loaded =
        registry_->LoadTableImage(header.table_name, body, limits);
    if (loaded.table == nullptr) return false;
    TGFBaseC& table = *loaded.table;
    if (loaded.status.ok() && link_->running() && link_->connected()) {
      link_->Send(MessageKind::kTableLoaded, TableNameBody(table.NameTable()));
    }
    name = table.NameTable();
    records = table.PhysicalCount();
    whole = loaded.status.ok();
  }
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
