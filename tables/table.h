#pragma once

// `TGFBaseC`: an in-memory column table replicated from the station's message
// server. It has no schema of its own: its fields (`FieldGFB`) come from the
// field descriptors of the latest full-table image, numbered from 1 in their
// order; field 1 is the record key "n_abs", field 2 the flag byte "p_d" (bit 0
// set: deleted). Records are stored in physical order (numbered from 1); the
// view lists the visible ones (not deleted, passing the filter and the master
// link) in display order, and `Count` is its length.
//
// Reading: under the table lock, `FieldByNumberAt` / `FieldByNameAt` for view
// positions 1..Count (or `FieldAtRecord` for a physical record) and then a
// value read; the lookup sets the table's access record, which the read uses,
// so a lookup and the reads that follow it belong together. Lookups never
// return null: a name or number that no field has gives the table's none
// field (`IsNone()`), whose reads give 0 / false / empty.
//
// Changing: `RecordIndex` to position, `Edit` (or `Append`), pending writes on
// fields from `FieldByNumber`, `Post`. Post never writes the columns; it hands
// a change image to `OnNetDataSend`, and the change becomes visible when the
// message server sends it back as a record update (`ApplyRecordImage`).
//
// Loading: `LoadFullTable` (tables/images.h) or `Clear`, `SetCount`, and
// `AddField` + `LoadColumn` per field; `ApplyRecordImage` and `MarkDeleted`
// for changes; then `Refresh` to rebuild the view. Images come from the
// network and are checked: a broken one is applied up to the broken place and
// answered with an `ImageStatus` that says where it broke.
//
// Change count: `ChangeCount` rises with every operation that may change the
// stored data or the view: `Clear`, `SetCount`, `AddField`, `LoadColumn` (so
// every full load), `ApplyRecordImage`, `MarkDeleted` and every view rebuild
// (`Refresh`, also through the setters that rebuild). It may rise when
// nothing changed, never stays when something did, and never falls. Its
// values come from one process-wide sequence, so two table objects (one
// destroyed, one created at the same address) never show the same value
// after their last change. A reader that caches what it derived from a
// table keeps the table's address and ChangeCount and rebuilds when either
// differs. Unlike `FlagRefresh`, nobody clears it, so any number of readers
// may watch it.
//
// Threads: none inside; the table is not synchronised. The service core's
// re-entrant table lock guards every table: the message-server link holds it
// while it creates, loads, updates and drops tables, request handlers while
// they read and edit. `OnNetDataSend` and `OnRefresh` run on the caller's
// thread with the lock held; they must not block (the link's send handler
// only queues the image). A `FieldGFB*` is valid until `Clear` or the table's
// destruction. A master and its detail tables know each other; destroying
// either one unlinks them.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/byte_reader.h"
#include "common/bytes.h"
#include "tables/field.h"
#include "tables/image_format.h"
#include "tables/image_status.h"

namespace gate {

class TGFBaseC {
 public:
  // True when the image was taken on its way (the link queued it).
  using NetDataSendHandler = std::function<bool(TGFBaseC& sender, int32_t command, ByteSpan data)>;
  using RefreshHandler = std::function<void(TGFBaseC& sender)>;

  // An empty table without fields: refresh enabled, not editing, no master,
  // `FilterOper` 0.
  explicit TGFBaseC(std::string_view name = {});
  ~TGFBaseC();
  TGFBaseC(const TGFBaseC&) = delete;
  TGFBaseC& operator=(const TGFBaseC&) = delete;

  const std::string& NameTable() const { return name_; }
  void SetNameTable(std::string_view name) { name_ = std::string(name); }

  // --- Records and fields -------------------------------------------------

  // Records in the view.
  int32_t Count() const { return count_; }
  // Sets the physical count and `Count` without touching the columns (before
  // a full load).
  void SetCount(int32_t n);
  int32_t PhysicalCount() const { return physical_count_; }

  // No records and no fields; every `FieldGFB*` obtained before is invalid.
  void Clear();

  // The 0-based index of the field named d.name, adding the field when there
  // is none (a second descriptor of a name present adds nothing).
  int AddField(const FieldDescriptor& d);
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  // The highest 0-based field index: fields - 1 (-1 without fields).
  int MaxNumberFileds() const { return FieldCount() - 1; }

  // Lookups; names compare exactly, numbers are 1-based.
  // Access record := the cursor (when the view is not empty).
  FieldGFB* FieldByName(std::string_view name);
  FieldGFB* FieldByNumber(int n);
  // Access record := view[p] for 1 <= p <= Count; otherwise unchanged.
  FieldGFB* FieldByNameAt(std::string_view name, int32_t p);
  FieldGFB* FieldByNumberAt(int n, int32_t p);
  // Access record := physical record r.
  FieldGFB* FieldAtRecord(int n, int32_t r);

  int FieldNumber(std::string_view name) const;       // 0 when absent
  uint8_t FieldType(std::string_view name) const;     // 0 when absent
  int32_t FieldSize(std::string_view name) const;     // 0 when absent
  int32_t FieldSubSize(std::string_view name) const;  // 0 when absent
  bool HasField(std::string_view name) const { return FindField(name) != nullptr; }

  // The dictionary of a type 15 or 16 field as (text, code) pairs in
  // dictionary order; empty for any other field. The list is emptied first.
  void DictionaryList(std::string_view name,
                      std::vector<std::pair<std::string, uint32_t>>* list) const;

  // --- Loading (tables/images.cc) ----------------------------------------

  // Reads the column block of field `field_index` (0-based, as AddField
  // returned it) for PhysicalCount() records from `in`, advancing past it.
  // A block cut by the end of the image keeps the whole values it has.
  // `need`, when set, is asked for the bytes of the block (in two steps for
  // a dictionary or a heap, whose second part's length the first tells)
  // before they are read; when it answers false the block stops there.
  ImageStatus LoadColumn(int field_index, ByteReader& in, const ImageNeed& need = {});
  // Takes the records, fields and view of `loaded` (a table loaded apart, so
  // that no reader waited while its image arrived) and gives it this table's
  // in exchange. Everything else stays: name, handlers, ready and change
  // flags, view settings, editing state, master and detail links. Every
  // `FieldGFB*` of either table now belongs to the other. Call `Refresh`.
  void SwapColumns(TGFBaseC& loaded);
  // Applies a record update image (header included). Applied only when
  // 0 <= i < C; an entry naming a field the table lacks stops the image there.
  // The view is not rebuilt.
  ImageStatus ApplyRecordImage(ByteSpan image);
  // Sets bit 0 of "p_d" of the first record whose "n_abs" is key; false when
  // no record has it. The view is not rebuilt.
  bool MarkDeleted(int32_t key);
  // Entries in the key column (field 1); 0 without fields.
  size_t KeyColumnLength() const;
  // The most storage one record update may add (kMaxRecordUpdateGrowth in
  // tables/images.h unless set).
  void SetMaxRecordUpdateGrowth(size_t bytes) { max_update_growth_ = bytes; }

  // --- View, cursor and editing (tables/view.cc) -------------------------

  // The view position of the cursor (0 reads as 1).
  int32_t RecordIndex() const { return view_position_ == 0 ? 1 : view_position_; }
  // Positions the cursor on view position p (p < 1: 1); ignored while editing
  // or with an empty view; beyond Count the cursor stays. Detail tables
  // (whose master this table is) rebuild their views.
  void SetRecordIndex(int32_t p);
  void First();
  // Rebuilds the view; nothing while editing or without fields. Raises
  // OnRefresh.
  void Refresh();

  bool Sorted() const { return sorted_; }
  void SetSorted(bool on);
  const std::string& Sort() const { return sort_; }
  void SetSort(std::string_view field_name) { sort_ = std::string(field_name); }
  bool Filtered() const { return filtered_; }
  void SetFiltered(bool on);
  // 0: a record must pass every active condition; 1: at least one; other
  // values hide nothing.
  uint8_t FilterOper() const { return filter_oper_; }
  void SetFilterOper(uint8_t oper) { filter_oper_ = oper; }
  TGFBaseC* MasterTable() const { return master_; }
  void SetMasterTable(TGFBaseC* master);
  const std::string& MasterField() const { return master_field_; }
  void SetMasterField(std::string_view name);
  const std::string& SlaveField() const { return slave_field_; }
  void SetSlaveField(std::string_view name);

  void Append();
  void Edit();
  void Cancel();
  // Hands the change image to OnNetDataSend (command 0x02200008 after Edit,
  // 0x02200007 after Append) and ends editing; outside editing it only
  // enables refresh again. True only when an image was handed on and the
  // handler took it: a false Post means the change will not reach the
  // station, and a caller must not report it as done.
  bool Post();
  // The message server acknowledged a posted change; changes nothing here.
  void EndEdit();
  // Delete image of the cursor record (0x02200009).
  void SendDelete();
  // Dictionary value image (0x02200049) of field `name` with `code`.
  void SendDictionaryValue(std::string_view name, uint32_t code);

  bool Editing() const { return editing_; }
  bool EditingExisting() const { return edit_existing_; }
  bool RefreshEnabled() const { return refresh_enabled_; }
  int32_t EditedKey() const { return edited_key_; }

  // See "Change count" above.
  uint64_t ChangeCount() const { return change_count_; }

  // Set by the link after each change it applies; ignored while editing.
  bool FlagRefresh() const { return flag_refresh_; }
  void SetFlagRefresh(bool on) {
    if (refresh_enabled_) flag_refresh_ = on;
  }
  // Set when the message server announces the table complete.
  bool Ready() const { return ready_; }
  void SetReady(bool on) { ready_ = on; }
  // Sent at the end of every change image; empty in gatesvc.
  const std::string& UserName() const { return user_name_; }
  void SetUserName(std::string_view name) { user_name_ = std::string(name); }

  int32_t Cursor() const { return cursor_; }
  int32_t AccessRecord() const { return access_record_; }
  // Physical record numbers in display order (Count entries after a rebuild).
  const std::vector<int32_t>& View() const { return view_; }

  RefreshHandler OnRefresh;
  NetDataSendHandler OnNetDataSend;

  // --- Conversion failures -----------------------------------------------

  // Whether a plain read (AsInteger of a heap text, AsFloat of a text) met a
  // text that is not a number since the last ClearConversionError, and a
  // description of the first such read.
  bool ConversionFailed() const { return !conversion_error_.empty(); }
  const std::string& ConversionError() const { return conversion_error_; }
  void ClearConversionError() { conversion_error_.clear(); }

  // Bytes held by the columns, the view and the fields.
  size_t MemoryBytes() const;

 private:
  friend class FieldGFB;

  FieldGFB* FindField(std::string_view name) const;
  FieldGFB* FieldOrNone(FieldGFB* f) { return f != nullptr ? f : none_.get(); }
  FieldGFB* NumberOrNone(int n) {
    return n >= 1 && n <= FieldCount() ? fields_[n - 1].get() : none_.get();
  }
  void AtCursor();
  void AtViewPosition(int32_t p);
  void NoteConversionFailure(const FieldGFB& f, std::string_view text);
  ImageStatus ApplyEntries(ByteReader& in, size_t i, size_t budget);
  // Raises ChangeCount to the next value of the process-wide sequence.
  void NoteChange();

  std::string name_;
  int32_t cursor_ = 0;
  int32_t view_position_ = 0;
  int32_t access_record_ = 0;
  int32_t physical_count_ = 0;
  int32_t count_ = 0;
  std::vector<int32_t> view_;
  std::vector<std::unique_ptr<FieldGFB>> fields_;
  // Field name -> 0-based index, so that a lookup by name does not walk the
  // fields (an image may bring many thousands).
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, int, NameHash, std::equal_to<>> field_index_;
  std::unique_ptr<FieldGFB> none_;

  bool sorted_ = false;
  std::string sort_;
  bool filtered_ = false;
  uint8_t filter_oper_ = 0;
  TGFBaseC* master_ = nullptr;
  std::vector<TGFBaseC*> details_;  // tables whose master this one is
  std::string master_field_;
  std::string slave_field_;

  bool editing_ = false;
  bool edit_existing_ = false;
  int32_t edited_key_ = 0;
  bool refresh_enabled_ = true;
  bool flag_refresh_ = false;
  bool ready_ = false;
  std::string user_name_;

  std::string conversion_error_;
  size_t max_update_growth_;
  uint64_t change_count_;
};

}  // namespace gate
