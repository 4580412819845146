/*
 * Builds, for each of the nine station tables, the ordered list of field descriptors that
 * StationTable columns are made from. FieldList numbers each descriptor by its position, starts
 * every list with the six common fields and derives each size from the type, so a table's field
 * numbers depend only on the order of its Add and Text calls. AddReserve pads the object table
 * with filler fields up to fixed numbers, so the fields after the padding land at those numbers.
 * StationFieldsOf picks the builder by table name, and MakeStationTable wraps the result in an
 * empty table.
 */
#include "tools/station_data/station_schema.h"

#include <string>

namespace gate {
namespace {

namespace ft = field_type;

// Descriptors are listed in field order; ids are the field numbers.
class FieldList {
 public:
  // Every list built here begins with these six fields, so table-specific fields start at number 7
  // and the record key is field 1, the column StationTable::FindKey scans.
  FieldList() {
    Add("n_abs", ft::kInteger);
    Add("p_d", ft::kByte);
    Add("r_dt", ft::kCardinal);
    Add("k_oper", ft::kInteger);
    Add("k_arm", ft::kWord);
    Add("p_sinh", ft::kByte);
  }

  // Fixed-width types take the width of their value as Size; a heap text
  // the width of its offset.
  FieldList& Add(std::string name, uint8_t type) {
    // A heap text stores only a 4-byte offset into its column's heap, so its size is 4 whatever
    // the text length; every other type takes the fixed width of its storage, and subsize is 0 for
    // all fields added this way.
    const int32_t size = type == ft::kHeapText ? 4 : FixedWidth(StorageOf(type));
    return Add(std::move(name), type, size, 0);
  }
  // A text slot of `chars` characters (Size chars + 1).
  FieldList& Text(std::string name, int32_t chars) {
    // The extra byte is counted in Size, so Text("tel", 32) gives a field of size 33.
    return Add(std::move(name), ft::kText, chars + 1, 0);
  }
  FieldList& Add(std::string name, uint8_t type, int32_t size, int32_t subsize) {
    StationField f;
    // The id is the 1-based position the field will occupy: the seventh field added gets id 7, the
    // number StationTable::field and column expect.
    f.id = static_cast<int32_t>(fields_.size()) + 1;
    f.name = std::move(name);
    f.type = type;
    f.size = size;
    f.subsize = subsize;
    fields_.push_back(std::move(f));
    return *this;
  }
  // The number the next added field will receive; AddReserve compares it with its target.
  int next() const { return static_cast<int>(fields_.size()) + 1; }
  // Moves the descriptors out and leaves this list empty, so each builder calls it once, last.
  std::vector<StationField> Take() { return std::move(fields_); }

 private:
  std::vector<StationField> fields_;
};

// Reserve fields of the station's wider tables, in a repeating pattern of
// texts, integers and date-times.
void AddReserve(FieldList& l, int up_to) {
  // Adds nothing if the list is already at or past up_to, so the fixed fields before a padding run
  // must end below its target, or the field after the run gets a later number than intended.
  while (l.next() <= up_to) {
    const int n = l.next();
    const std::string name = "rez_" + std::to_string(n);
    // The kind follows the field number, not how many were added: after field 62, fields 63 and 65
    // become 48-character texts, 64 an integer and 66 a date-time.
    switch (n % 4) {
      case 0: l.Add(name, ft::kInteger); break;
      case 2: l.Add(name, ft::kDateTime); break;
      default: l.Text(name, 48); break;
    }
  }
}

std::vector<StationField> ObjectFields() {
  FieldList l;
  // Dictionary fields here pass size 1 or 2 and a subsize explicitly; "tel_otv" passes size 4,
  // which StationTable takes as the number of texts each record holds, and "flagi" 4, its bytes
  // per record.
  l.Add("nomer", ft::kInteger)                          // 7
      .Text("naim", 80)                                 // 8
      .Add("vid", ft::kDictByte, 1, 33)              // 9
      .Text("gorod", 32)                                // 10
      .Add("rajon", ft::kDictWord, 2, 41)           // 11
      .Text("adres", 120)                               // 12
      .Text("tel", 32)                                  // 13
      .Text("kontakt", 64)                              // 14
      .Add("tip_ppk", ft::kInteger)                     // 15
      .Text("zav_nom", 20)                              // 16
      .Add("kanal", ft::kByte)                          // 17
      .Text("ver_po", 16)                               // 18
      .Add("dt_ust", ft::kDateTime)                     // 19
      .Add("dt_dog", ft::kDateTime)                     // 20
      .Text("n_dog", 20)                                // 21
      .Add("abon", ft::kDouble)                         // 22
      .Add("dolg", ft::kDouble)                         // 23
      .Add("pult", ft::kWord)                           // 24
      .Add("gbr", ft::kWord)                            // 25
      .Text("marshrut", 64)                             // 26
      .Text("kod_dost", 16)                             // 27
      .Add("sost", ft::kByte)                           // 28
      .Add("flagi", ft::kBlob, 4, 0)                    // 29
      .Add("dt_sost", ft::kDateTime)                    // 30
      .Add("p_test", ft::kBoolean)                      // 31
      .Add("int_test", ft::kWord)                       // 32
      .Add("dt_test", ft::kSeconds2000)                 // 33
      .Add("shirota", ft::kDouble)                      // 34
      .Add("dolgota", ft::kDouble)                      // 35
      .Add("etazh", ft::kByte)                          // 36
      .Add("etazhnost", ft::kByte)                      // 37
      .Add("ploshad", ft::kSingle)                      // 38
      .Add("p_kluch", ft::kBoolean)                     // 39
      .Add("p_sobaka", ft::kBoolean)                    // 40
      .Add("prim", ft::kHeapText)                       // 41
      .Text("obsl", 64)                                 // 42
      .Add("bobsl", ft::kDateTime)                      // 43
      .Add("bobslt", ft::kDateTime)                     // 44
      .Add("binstr", ft::kDateTime)                     // 45
      .Text("zam", 255)                                 // 46
      .Add("tel_sms", ft::kInt64)                       // 47
      .Add("id_ppk", ft::kRawInteger)                          // 48
      .Add("pr_zon", ft::kFlagBlob, 16, 0)                  // 49
      .Add("tel_otv", ft::kTextList, 4, 25)             // 50
      .Add("seriya", ft::kChar)                         // 51
      .Add("id_vnesh", ft::kInt64_20)                   // 52
      .Add("k_tarif", ft::kInteger10)                   // 53
      .Add("k_agent", ft::kInteger12)                   // 54
      .Add("k_shema", ft::kInteger14)                   // 55
      .Add("k_grupp", ft::kInteger19)                   // 56
      .Text("inn", 12)                                  // 57
      .Text("vladelec", 80)                             // 58
      .Text("tel_vlad", 32)                             // 59
      .Add("dt_vzyat", ft::kDateTime)                   // 60
      .Add("dt_snyat", ft::kDateTime)                   // 61
      .Text("kod_snyat", 8);                            // 62
  // Pads with reserve fields until next() equals object_field::kDeviceSettings, so "konf" gets
  // that number.
  AddReserve(l, object_field::kDeviceSettings - 1);
  // object_field::kDeviceSettingsSize becomes this blob column's width, its bytes per record.
  l.Add("konf", ft::kBlob, object_field::kDeviceSettingsSize, 0);  // 93
  // A second padding run, from the field after "konf" up to the one before
  // object_field::kInstruction, so "instr" gets that number.
  AddReserve(l, object_field::kInstruction - 1);
  l.Text("instr", 32);                                  // 160
  return l.Take();
}

std::vector<StationField> LkuserFields() {
  FieldList l;
  // StationTable::SetText stores plain text fields whole, so the slot sizes given here are carried
  // only in the descriptors.
  l.Text("login", 32)              // 7
      .Text("parol", 32)           // 8
      .Add("tip", ft::kInteger)    // 9
      .Add("tel", ft::kInt64)      // 10
      .Text("fio", 64)             // 11
      .Text("email", 48)           // 12
      .Add("dt_reg", ft::kDateTime)// 13
      .Add("p_blok", ft::kBoolean);// 14
  return l.Take();
}

std::vector<StationField> LkuoFields() {
  FieldList l;
  // Each record pairs one user key with one object key; nothing here keeps a pair unique.
  l.Add("n_user", ft::kInteger)    // 7
      .Add("n_obj", ft::kInteger)  // 8
      .Add("dt", ft::kDateTime)    // 9
      .Add("prava", ft::kByte);    // 10
  return l.Take();
}

std::vector<StationField> EvclassFields() {
  FieldList l;
  l.Text("naim", 48)                // 7
      .Add("kod_mob", ft::kInteger) // 8
      .Add("cvet_t", ft::kRawInteger)      // 9
      .Add("cvet_f", ft::kRawInteger)      // 10
      .Text("zvuk", 32)             // 11
      .Add("prior", ft::kByte)      // 12
      .Add("p_kvit", ft::kBoolean); // 13
  return l.Take();
}

std::vector<StationField> ObslrtFields() {
  FieldList l;
  l.Text("zona", 8)                   // 7
      .Text("opis", 64)               // 8
      .Add("test", ft::kByte)         // 9
      .Text("obor", 48)               // 10
      .Add("dt_prov", ft::kDateTime)  // 11
      .Add("vid", ft::kByte)          // 12
      .Text("razdel", 8)              // 13
      .Add("object", ft::kInteger);   // 14
  return l.Take();
}

std::vector<StationField> ZayavkiFields() {
  FieldList l;
  // Field 25 "sttech" is a byte field, so StationTable::SetInteger keeps only the low 8 bits of
  // what is stored in it.
  l.Add("nomer_ob", ft::kInteger)    // 7
      .Text("nomer", 16)             // 8
      .Text("tekst", 255)            // 9
      .Text("zayavitel", 64)         // 10
      .Text("rez", 255)              // 11
      .Add("dt", ft::kDateTime)      // 12
      .Add("srok", ft::kDateTime)    // 13
      .Text("tehnik", 32)            // 14
      .Text("dispetch", 32)          // 15
      .Text("obj_naim", 80)          // 16
      .Text("obj_adres", 120)        // 17
      .Text("tel", 32)               // 18
      .Add("vid", ft::kByte)         // 19
      .Add("prior", ft::kByte)       // 20
      .Add("dt_vyp", ft::kDateTime)  // 21
      .Add("n_obj", ft::kInteger)    // 22
      .Add("k_disp", ft::kInteger)   // 23
      .Text("prim", 128)             // 24
      .Add("sttech", ft::kByte);     // 25
  return l.Take();
}

std::vector<StationField> ZadachFields() {
  FieldList l;
  l.Text("nomer", 16)               // 7
      .Text("naim", 80)             // 8
      .Text("tekst", 255)           // 9
      .Add("dt", ft::kDateTime)     // 10
      .Text("gorod", 32)            // 11
      .Text("adres2", 64)           // 12
      .Text("adres1", 64)           // 13
      .Add("sost", ft::kByte)       // 14
      .Add("n_obj", ft::kInteger);  // 15
  return l.Take();
}

std::vector<StationField> ZadachpoFields() {
  FieldList l;
  l.Add("n_zad", ft::kInteger)    // 7
      .Text("naim", 128)          // 8
      .Add("dt", ft::kDateTime)   // 9
      .Add("vid", ft::kByte);     // 10
  return l.Take();
}

std::vector<StationField> ZadachpFields() {
  FieldList l;
  l.Add("n_zadpo", ft::kInteger)    // 7
      .Text("tehnik", 32)           // 8
      .Add("srok", ft::kDateTime)   // 9
      .Text("rez", 255)             // 10
      .Text("tekst", 255)           // 11
      .Add("dt_rez", ft::kDateTime) // 12
      .Add("dt_pol", ft::kDateTime) // 13
      .Add("dt_vyd", ft::kDateTime) // 14
      .Text("dispetch", 32)         // 15
      .Add("sost", ft::kByte);      // 16
  return l.Take();
}

}  // namespace

// A function-local static built on the first call; every caller gets a reference to the same
// vector, in the order the demo station lists the tables.
const std::vector<std::string_view>& StationTableNames() {
  static const std::vector<std::string_view> kNames = {
      "object", "lkuser", "lkuo", "evclass", "obslrt",
      "zayavki", "zadach", "zadachpo", "zadachp"};
  return kNames;
}

// Each call builds a fresh vector through a chain of name comparisons; any other name, an empty
// one included, yields an empty list.
std::vector<StationField> StationFieldsOf(std::string_view table) {
  if (table == "object") return ObjectFields();
  if (table == "lkuser") return LkuserFields();
  if (table == "lkuo") return LkuoFields();
  if (table == "evclass") return EvclassFields();
  if (table == "obslrt") return ObslrtFields();
  if (table == "zayavki") return ZayavkiFields();
  if (table == "zadach") return ZadachFields();
  if (table == "zadachpo") return ZadachpoFields();
  if (table == "zadachp") return ZadachpFields();
  return {};
}

// For an unknown name the table has no fields at all, so no field number is valid for it and
// FindKey returns -1.
StationTable MakeStationTable(std::string_view table) {
  return StationTable(std::string(table), StationFieldsOf(table));
}

}  // namespace gate
