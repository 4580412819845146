/*
 * Fills a Station's tables record by record from one seeded stream and a fixed "now". Objects must
 * be added first, in key order: the maintenance, instruction, card, request and task methods
 * address an object by key and use row key - 1, and AddObject keeps each object's number, name and
 * address in objects_ for requests and task parts. NewRecord gives every row its key (row index +
 * 1) and common fields. All methods draw from the same stream, so the order and number of calls
 * determine every value, and Take hands over the finished station.
 */
#include "tools/station_data/station_builder.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <string>

#include "platform/cp1251.h"
#include "tools/station_data/station_schema.h"
#include "tools/station_data/station_words.h"

namespace gate {
namespace {

// Each digit is its own draw; leading zeros are kept, so the length is always count.
std::string Digits(StationRandom& r, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s.push_back(static_cast<char>('0' + r.Below(10)));
  return s;
}

// 7 becomes "07"; two-digit values pass unchanged.
std::string TwoDigits(int v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

// Replaces the first "%" by `number` and the first "$" by `person`.
std::string FillName(std::string pattern, int number, const std::string& person) {
  // Only the first "%" and the first "$" are replaced; a pattern with neither comes back
  // unchanged.
  if (auto at = pattern.find('%'); at != std::string::npos) {
    pattern.replace(at, 1, std::to_string(number));
  }
  if (auto at = pattern.find('$'); at != std::string::npos) pattern.replace(at, 1, person);
  return pattern;
}

// First letter of a Windows-1251 name and a dot.
std::string Initial(const std::string& name) {
  // An empty part yields nothing, so a name with a missing part simply loses that initial.
  return name.empty() ? std::string() : name.substr(0, 1) + ".";
}

// Guard states as the station reports them, roughly as often as they occur.
uint8_t PickGuardState(StationRandom& r) {
  // Cumulative thresholds over 0..99: state 3 for 62 values, 4 for 20, 10 for 4, 9 for 3, 1 for 3,
  // 2 for 2, 5, 7 and 8 for one each, and 0 for the last three.
  const uint32_t p = r.Below(100);
  if (p < 62) return 3;   // under guard
  if (p < 82) return 4;   // not guarded
  if (p < 86) return 10;  // under guard, fault
  if (p < 89) return 9;   // not guarded, fault
  if (p < 92) return 1;   // alarm
  if (p < 94) return 2;
  if (p < 95) return 5;
  if (p < 96) return 7;
  if (p < 97) return 8;
  return 0;
}

// AddObject takes the first entry 35 % of the time and one of the other five otherwise.
constexpr int32_t kDeviceKinds[] = {object_field::kRadioDeviceKind, 12, 21, 5, 40, 17};

}  // namespace

// One empty table per name, in the order StationTableNames gives; every later lookup by name
// relies on these.
StationBuilder::StationBuilder(uint64_t seed, DateTime now) : random_(seed), now_(now) {
  for (std::string_view name : StationTableNames()) {
    station_.tables.push_back(MakeStationTable(name));
  }
}

StationTable& StationBuilder::table(std::string_view name) {
  StationTable* t = station_.Find(name);
  assert(t != nullptr);
  return *t;
}

// objects_ is cleared along with the handover; call Take last, once the station is complete.
Station StationBuilder::Take() {
  objects_.clear();
  return std::move(station_);
}

// Midnight of now, minus the days, plus a time between 08:00 and 19:00; the min keeps recent picks
// out of the future. E.g. now = 46096.5 (noon), days 0, 19 h gives 46096.79, which is clamped to
// 46096.5.
DateTime StationBuilder::DaysAgo(int32_t min_days, int32_t max_days) {
  const int32_t days = random_.Between(min_days, max_days);
  const int32_t seconds = random_.Between(8 * 3600, 19 * 3600);
  DateTime t = DateOf(now_) - days + seconds / 86400.0;
  return std::min(t, now_);
}

// Row index i gets key i + 1, the rule the key - 1 lookups elsewhere depend on. Each call makes
// four draws (two in DaysAgo, operator, workstation) before the caller's own.
int32_t StationBuilder::NewRecord(StationTable& t) {
  const int32_t index = t.AppendRecord();
  t.SetInteger(common_field::kKey, index, index + 1);
  t.SetInteger(common_field::kChanged, index, SecondsSince2000(DaysAgo(0, 400)));
  t.SetInteger(4, index, random_.Between(1, 6));  // operator
  t.SetInteger(5, index, random_.Between(1, 3));  // workstation
  t.SetInteger(6, index, 1);                      // replicated
  return index;
}

// 45 % are women; the patronymic always comes from a male first name. The result is always
// surname, first name and patronymic joined by single spaces, and female must point to a bool.
std::string StationBuilder::PersonName(bool* female) {
  const Surname& s = random_.Pick(Surnames());
  *female = random_.Percent(45);
  if (*female) {
    const FirstName& f = random_.Pick(FemaleFirstNames());
    const FirstName& father = random_.Pick(MaleFirstNames());
    return s.female + " " + f.name + " " + father.patronymic_female;
  }
  const FirstName& f = random_.Pick(MaleFirstNames());
  const FirstName& father = random_.Pick(MaleFirstNames());
  return s.male + " " + f.name + " " + father.patronymic_male;
}

std::string StationBuilder::Phone() {
  // Each random draw is its own statement: the order in which the operands
  // of one expression are evaluated is not fixed, the station must be.
  std::string s;
  // Appends "-" and a digit group, so each group below costs one statement and its draws stay in
  // order.
  auto group = [&](const std::string& digits) {
    s += '-';
    s += digits;
  };
  // Half are local numbers "+7 (4822) NN-NN-NN", the rest mobile "8-9NN-NNN-NN-NN".
  if (random_.Percent(50)) {
    s = "+7 (4822) ";
    s += TwoDigits(random_.Between(30, 79));
    group(TwoDigits(random_.Between(0, 99)));
    group(TwoDigits(random_.Between(0, 99)));
    return s;
  }
  s = "8-9";
  s += Digits(random_, 2);
  group(Digits(random_, 3));
  group(Digits(random_, 2));
  group(Digits(random_, 2));
  return s;
}

// One record per event-class template, in template order; priority 1–2 gets the alarm sound, and
// field 13 is 1 for priority 3 and below.
void StationBuilder::AddEventClasses() {
  StationTable& t = table("evclass");
  static const std::string kSoundAlarm = "alarm.wav", kSoundInfo = "info.wav";
  for (const EventClassTemplate& c : EventClasses()) {
    const int32_t i = NewRecord(t);
    t.SetInteger(evclass_field::kCode, i, c.code);
    t.SetText(evclass_field::kName, i, c.name);
    t.SetInteger(evclass_field::kDeviceCode, i, c.device_code);
    t.SetInteger(evclass_field::kTextColour, i, c.text_colour);
    t.SetInteger(evclass_field::kBackColour, i, c.back_colour);
    t.SetText(11, i, c.priority <= 2 ? kSoundAlarm : kSoundInfo);
    t.SetInteger(12, i, c.priority);
    t.SetInteger(13, i, c.priority <= 3 ? 1 : 0);
  }
}

// A negative device_kind means "draw one". The returned key equals the row index + 1, so it
// matches the caller's key only when objects are added in order, starting from an empty table.
int32_t StationBuilder::AddObject(int32_t number, int32_t device_kind) {
  namespace of = object_field;
  StationTable& t = table("object");
  StationRandom& r = random_;
  const int32_t i = NewRecord(t);
  const int32_t key = i + 1;

  // Kind and name.
  const std::vector<ObjectKind>& kinds = ObjectKinds();
  // 40 % take the first kind, otherwise one of the rest uniformly; this needs at least two kinds,
  // since Below requires n > 0.
  const ObjectKind& kind =
      r.Percent(40) ? kinds[0] : kinds[1 + r.Below(static_cast<uint32_t>(kinds.size() - 1))];
  bool female = false;
  const std::string owner = PersonName(&female);
  // Relies on PersonName's three space-separated parts; the first part stays whole and the other
  // two shrink to initials.
  const std::string owner_short = [&] {
    // "Смирнова Елена Ивановна" -> "Смирнова Е.И."
    const size_t a = owner.find(' ');
    const size_t b = owner.find(' ', a + 1);
    return owner.substr(0, a) + " " + Initial(owner.substr(a + 1, b - a - 1)) +
           Initial(owner.substr(b + 1));
  }();
  ObjectFacts facts;
  facts.number = number;
  const std::string& name_pattern = r.Pick(kind.names);
  // A pattern gets a number from 1 to 60 in place of "%" and the short owner name in place of "$".
  facts.name = FillName(name_pattern, r.Between(1, 60), owner_short);

  // Address: most objects are in the station's own town.
  const std::vector<std::string>& towns = Towns();
  // 80 % of objects are in towns[0], the station's own town, the rest in one of the others.
  const std::string& town =
      r.Percent(80) ? towns[0] : towns[1 + r.Below(static_cast<uint32_t>(towns.size() - 1))];
  facts.street = r.Pick(Streets());
  facts.house = Ansi("д. ") + std::to_string(r.Between(1, 120));
  if (r.Percent(10)) facts.house += Ansi(", корп. ") + std::to_string(r.Between(1, 4));
  if (kind.dwelling) facts.house += Ansi(", кв. ") + std::to_string(r.Between(1, 180));
  facts.address = facts.street + ", " + facts.house;
  // The home town is told apart by identity rather than by text, and only other towns get the "г."
  // prefix.
  if (&town != &towns[0]) facts.address = Ansi("г. ") + town + ", " + facts.address;

  t.SetInteger(of::kNumber, i, number);
  t.SetText(of::kName, i, facts.name);
  t.SetText(of::kKind, i, kind.kind);
  t.SetText(of::kTown, i, town);
  // Only objects in the home town get a district.
  t.SetText(of::kDistrict, i, &town == &towns[0] ? r.Pick(Districts()) : std::string());
  t.SetText(of::kAddress, i, facts.address);
  t.SetText(of::kPhone, i, Phone());
  t.SetText(of::kContact, i, owner);
  if (device_kind < 0) {
    device_kind = kDeviceKinds[r.Percent(35) ? 0 : 1 + r.Below(static_cast<uint32_t>(std::size(kDeviceKinds) - 1))];
  }
  t.SetInteger(of::kDeviceKind, i, device_kind);
  t.SetText(16, i, Digits(r, 6));                                      // factory number
  t.SetInteger(17, i, r.Between(1, 4));                                // channel
  const int32_t version_major = r.Between(1, 4);
  t.SetText(18, i, std::to_string(version_major) + "." + TwoDigits(r.Between(0, 30)));
  t.SetReal(19, i, DaysAgo(30, 3650));                                 // installed
  t.SetReal(20, i, DaysAgo(30, 3650));                                 // contract
  const int32_t contract_year = r.Between(2012, 2025);
  t.SetText(21, i, Ansi("Д-") + std::to_string(contract_year) + "/" + Digits(r, 4));
  // Dwellings get 600 to 1200 in steps of 50, other kinds 1500 to 6500 in steps of 250.
  t.SetReal(22, i, kind.dwelling ? 600.0 + 50 * r.Between(0, 12) : 1500.0 + 250 * r.Between(0, 20));
  t.SetReal(23, i, r.Percent(15) ? 100.0 * r.Between(1, 60) : 0.0);   // debt
  t.SetInteger(24, i, r.Between(1, 3));                                // console
  t.SetInteger(25, i, r.Between(1, 8));                                // response group
  t.SetText(26, i, Ansi("Маршрут № ") + std::to_string(r.Between(1, 12)));
  t.SetInteger(of::kGuardState, i, PickGuardState(r));
  // Four flag bytes; 70 % start with bit 0x01 of byte 0 set. The maintenance and instruction
  // methods later change bits in bytes 0 and 1 of this blob.
  const uint8_t flags[4] = {static_cast<uint8_t>(r.Percent(70) ? 0x01 : 0x00), 0, 0, 0};
  t.SetBlob(of::kStateFlags, i, flags);
  t.SetReal(of::kStateChanged, i, DaysAgo(0, 3));
  t.SetInteger(31, i, 1);                                              // test control
  t.SetInteger(32, i, r.Pick(std::vector<int64_t>{60, 120, 360, 1440}));  // test period, min
  // Stored as seconds since 2000, 1 to 20 hours before now.
  t.SetInteger(of::kLastTest, i, SecondsSince2000(HoursAgo(r.Between(1, 20))));
  // Latitude 56.80 to 56.8999 and longitude 35.85 to 35.9999, in steps of 0.0001.
  t.SetReal(34, i, 56.80 + r.Below(1000) / 10000.0);                   // latitude
  t.SetReal(35, i, 35.85 + r.Below(1500) / 10000.0);                   // longitude
  if (kind.dwelling) {
    // Repeating 5 and 9 makes those floor counts twice as likely as the others.
    const int32_t floors = r.Pick(std::vector<int32_t>{2, 5, 5, 9, 9, 12, 16});
    t.SetInteger(36, i, r.Between(1, floors));
    t.SetInteger(37, i, floors);
    t.SetReal(of::kArea, i, 28.5 + r.Below(900) / 10.0);
  } else {
    t.SetInteger(36, i, 1);
    t.SetInteger(37, i, r.Between(1, 3));
    t.SetReal(of::kArea, i, 40.0 + r.Below(5000) / 10.0);
  }
  t.SetInteger(39, i, r.Percent(30) ? 1 : 0);                          // keys held
  t.SetInteger(40, i, r.Percent(8) ? 1 : 0);                           // dog
  t.SetText(of::kNotes, i, r.Pick(ObjectNotes()));
  t.SetText(46, i, r.Pick(MaintenanceRemarks()));
  t.SetInteger(47, i, 79000000000LL + r.Below(1000000000));            // SMS phone
  // The mask keeps the id within 31 bits, so it is never negative.
  t.SetInteger(of::kDeviceId, i, static_cast<int64_t>(r.Next() & 0x7FFFFFFF));
  // The first 2 to 8 of the 16 slots are marked used; AddCard makes one zone row for each slot
  // that holds 1.
  Bytes zone_use(16, 0);
  const int32_t zones_used = r.Between(2, 8);
  for (int32_t z = 0; z < zones_used; ++z) zone_use[z] = 1;
  t.SetBlob(of::kZoneUse, i, zone_use);
  std::vector<std::string> phones;
  for (int32_t n = r.Between(1, 3); n > 0; --n) phones.push_back(Phone());
  t.SetTextList(of::kResponsiblePhones, i, phones);
  // Series 'A' to 'F', stored as the character's code.
  t.SetInteger(of::kSeries, i, 'A' + r.Below(6));
  // The top 52 bits of a draw, so always non-negative.
  t.SetInteger(52, i, static_cast<int64_t>(r.Next() >> 12));           // external id
  t.SetInteger(53, i, r.Between(1, 9));                                // tariff
  t.SetInteger(54, i, r.Between(0, 40));                               // agent
  t.SetInteger(55, i, r.Between(1, 5));                                // wiring scheme
  t.SetInteger(56, i, r.Between(1, 20));                               // group
  t.SetText(57, i, Digits(r, kind.dwelling ? 12 : 10));                // tax number
  t.SetText(58, i, owner);
  t.SetText(59, i, Phone());
  t.SetReal(60, i, DaysAgo(0, 2));                                     // last armed
  t.SetReal(61, i, DaysAgo(0, 2));                                     // last disarmed
  // Reserve fields: integers and date-times carry values, texts stay empty.
  for (int f = 63; f < of::kInstruction; ++f) {
    if (f == of::kDeviceSettings) continue;
    if (t.field(f).type == field_type::kInteger) t.SetInteger(f, i, r.Between(0, 9));
    if (t.field(f).type == field_type::kDateTime) t.SetReal(f, i, DaysAgo(0, 900));
  }

  // The 128-byte settings block of the radio device kind: byte 59 the
  // version, then eight repeaters (an 11-bit number above the object's
  // ten-thousand and a 5-bit signal level each).
  if (device_kind == of::kRadioDeviceKind) {
    // Byte 59 holds 10 to 24. For pair k, the first byte is level << 3 plus the repeater's top
    // bits and the second is its low byte: repeater 700 (0x2BC) at level 5 gives 0x2A then 0xBC.
    // The last pair ends at byte 75, inside the block.
    Bytes block(of::kDeviceSettingsSize, 0);
    for (size_t b = 0; b < 59; ++b) block[b] = static_cast<uint8_t>(r.Below(256));
    block[59] = static_cast<uint8_t>(r.Between(10, 24));
    for (int k = 0; k < 8; ++k) {
      const int32_t repeater = r.Between(1, 1023);
      const int32_t level = r.Between(0, 31);
      block[60 + 2 * k] = static_cast<uint8_t>((level << 3) | (repeater >> 8));
      block[61 + 2 * k] = static_cast<uint8_t>(repeater & 0xFF);
    }
    t.SetBlob(of::kDeviceSettings, i, block);
  }

  // Appended in key order, so the facts for key k sit at position k - 1.
  objects_.push_back(std::move(facts));
  return key;
}

void StationBuilder::SetGuardState(int32_t object_key, uint8_t state) {
  // Overwrites whatever AddObject drew; the object must already exist.
  table("object").SetInteger(object_field::kGuardState, object_key - 1, state);
}

// Sets bit kUnderMaintenanceBit in flag byte 0 on a copy of the flags and writes it back, then
// stores "login + separator + short name", which ties the object to the technician. The same start
// goes into both start fields.
void StationBuilder::StartMaintenance(int32_t object_key, const TechnicianAccount& technician,
                                      DateTime start) {
  namespace of = object_field;
  StationTable& t = table("object");
  const int32_t i = object_key - 1;
  Bytes flags(t.Blob(of::kStateFlags, i).begin(), t.Blob(of::kStateFlags, i).end());
  flags[0] |= of::kUnderMaintenanceBit;
  t.SetBlob(of::kStateFlags, i, flags);
  t.SetText(of::kMaintenance, i,
            technician.login + std::string(of::kLoginSeparator) + technician.short_name);
  t.SetReal(of::kMaintenanceStart, i, start);
  t.SetReal(of::kMaintenanceStartTime, i, start);
}

// Clears the maintenance bit but keeps the technician text and a start 3 to 60 days back, so the
// object reads as maintained earlier and finished.
void StationBuilder::EndMaintenance(int32_t object_key, const TechnicianAccount& technician) {
  namespace of = object_field;
  StationTable& t = table("object");
  const int32_t i = object_key - 1;
  Bytes flags(t.Blob(of::kStateFlags, i).begin(), t.Blob(of::kStateFlags, i).end());
  flags[0] &= static_cast<uint8_t>(~of::kUnderMaintenanceBit);
  t.SetBlob(of::kStateFlags, i, flags);
  t.SetText(of::kMaintenance, i,
            technician.login + std::string(of::kLoginSeparator) + technician.short_name);
  const DateTime start = DaysAgo(3, 60);
  t.SetReal(of::kMaintenanceStart, i, start);
  t.SetReal(of::kMaintenanceStartTime, i, start);
}

// Instruction uses a bit in flag byte 1 and stores the bare login, with no separator or short
// name.
void StationBuilder::StartInstruction(int32_t object_key, const TechnicianAccount& technician,
                                      DateTime start) {
  namespace of = object_field;
  StationTable& t = table("object");
  const int32_t i = object_key - 1;
  Bytes flags(t.Blob(of::kStateFlags, i).begin(), t.Blob(of::kStateFlags, i).end());
  flags[1] |= of::kUnderInstructionBit;
  t.SetBlob(of::kStateFlags, i, flags);
  t.SetText(of::kInstruction, i, technician.login);
  t.SetReal(of::kInstructionStart, i, start);
}

// Looks the row up with FindKey rather than key - 1, so it works on any table. It ORs in the
// deleted bit and keeps the other flags.
void StationBuilder::MarkDeleted(std::string_view table_name, int32_t key) {
  StationTable& t = table(table_name);
  const int32_t i = t.FindKey(key);
  assert(i >= 0);
  t.SetInteger(common_field::kFlags, i,
               t.Integer(common_field::kFlags, i) | common_field::kDeletedBit);
}

// Reads the object's maintenance bit, device kind and zone use, so call it after the maintenance
// and instruction calls for that object. It makes one row per used zone, then the service rows.
void StationBuilder::AddCard(int32_t object_key) {
  namespace rf = obslrt_field;
  StationTable& t = table("obslrt");
  const StationTable& objects = table("object");
  const bool in_maintenance =
      (objects.Blob(object_field::kStateFlags, object_key - 1)[0] &
       object_field::kUnderMaintenanceBit) != 0;
  const bool radio = objects.Integer(object_field::kDeviceKind, object_key - 1) ==
                     object_field::kRadioDeviceKind;
  const ByteSpan zone_use = objects.Blob(object_field::kZoneUse, object_key - 1);
  const std::string suffix_radio = Ansi("Р");

  auto add_row = [&](const ZoneTemplate& z, int zone_number, int kind) {
    const int32_t i = NewRecord(t);
    // Kind 0 is a wired zone, kind 3 a radio zone; service rows have no zone number. A wired zone
    // 5 gets partition "2", a radio zone "Р1" or "Р2".
    if (kind == 0 || kind == 3) {
      t.SetText(rf::kZone, i, std::to_string(zone_number));
      // Partition of a wired zone, radio channel of a radio zone.
      t.SetText(rf::kZoneSuffix, i,
                kind == 3 ? suffix_radio + std::to_string(random_.Between(1, 2))
                          : std::to_string(zone_number <= 4 ? 1 : 2));
    }
    t.SetText(rf::kDescription, i, z.description);
    t.SetText(rf::kEquipment, i, z.equipment);
    t.SetInteger(rf::kZoneKind, i, kind);
    // Test marks only on objects under maintenance; bits 1 and 2 are drawn separately, and a row
    // with any mark gets a time within the last hour.
    if (in_maintenance) {
      uint8_t marks = 0;
      if (random_.Percent(60)) marks |= 1;
      if (random_.Percent(40)) marks |= 2;
      t.SetInteger(rf::kTestMarks, i, marks);
      if (marks != 0) t.SetReal(11, i, HoursAgo(random_.Below(60) / 60.0));
    }
    t.SetInteger(rf::kObject, i, object_key);
  };

  int zone = 0;
  for (size_t z = 0; z < zone_use.size(); ++z) {
    // Zone numbers count only used slots, so they run 1, 2, 3… without gaps.
    if (zone_use[z] != 1) continue;
    ++zone;
    const ZoneTemplate& tpl = random_.Pick(ZoneTemplates());
    add_row(tpl, zone, radio && random_.Percent(50) ? 3 : 0);
  }
  for (const ZoneTemplate& row : ServiceRows()) {
    // Service rows of kind 2 are kept 60 % of the time; all others are always added.
    if (row.kind == 2 && !random_.Percent(60)) continue;
    add_row(row, 0, row.kind);
  }
}

// Returns the lkuser key (row index + 1); the e-mail is built from the login.
int32_t StationBuilder::AddTechnician(const TechnicianAccount& technician) {
  namespace uf = lkuser_field;
  StationTable& t = table("lkuser");
  const int32_t i = NewRecord(t);
  t.SetText(uf::kLogin, i, technician.login);
  t.SetText(uf::kPassword, i, technician.password);
  t.SetInteger(uf::kKind, i, uf::kTechnician);
  t.SetInteger(uf::kPhone, i, technician.phone);
  t.SetText(uf::kFullName, i, technician.full_name);
  t.SetText(12, i, technician.login + "@ohrana-tver.ru");
  t.SetReal(13, i, DaysAgo(200, 2000));
  return i + 1;
}

// A surname not found in the list falls back to "klient", and the female form adds "a". Serial 1
// gives (7919 + 1234567) % 10^7 = 1242486, phone 79151242486; serials stay distinct up to 10^7.
// Digits is the only argument that draws, so argument order cannot change the stream.
int32_t StationBuilder::AddCustomer() {
  bool female = false;
  const std::string name = PersonName(&female);
  // Logins from the Latin surname and a serial number; phones 7915xxxxxxx,
  // distinct for every serial (7919 is coprime with 10^7).
  ++customer_serial_;
  const std::string surname = name.substr(0, name.find(' '));
  std::string latin = "klient";
  for (const Surname& s : Surnames()) {
    if (s.male == surname || s.female == surname) {
      latin = s.latin + (s.female == surname ? "a" : "");
      break;
    }
  }
  const int64_t phone =
      79150000000LL + (static_cast<int64_t>(customer_serial_) * 7919 + 1234567) % 10000000;
  return AddCustomer(latin + std::to_string(customer_serial_), Digits(random_, 6), phone, name);
}

// Returns the lkuser key; 60 % of customers get an e-mail from their login.
int32_t StationBuilder::AddCustomer(std::string login, std::string password, int64_t phone,
                                    std::string full_name) {
  namespace uf = lkuser_field;
  StationTable& t = table("lkuser");
  const int32_t i = NewRecord(t);
  t.SetText(uf::kLogin, i, login);
  t.SetText(uf::kPassword, i, password);
  t.SetInteger(uf::kKind, i, uf::kCustomer);
  t.SetInteger(uf::kPhone, i, phone);
  t.SetText(uf::kFullName, i, full_name);
  t.SetText(12, i, random_.Percent(60) ? login + "@mail.ru" : std::string());
  t.SetReal(13, i, DaysAgo(1, 1500));
  return i + 1;
}

// One lkuo row per user–object pair; repeated calls make duplicate rows.
void StationBuilder::LinkCustomer(int32_t user_key, int32_t object_key) {
  StationTable& t = table("lkuo");
  const int32_t i = NewRecord(t);
  t.SetInteger(lkuo_field::kUser, i, user_key);
  t.SetInteger(lkuo_field::kObject, i, object_key);
  t.SetReal(9, i, DaysAgo(1, 1500));
  t.SetInteger(10, i, 1);  // may see states
}

// The object must have been added by AddObject, because the facts come from objects_. Value 2 in
// tech_state marks the request as done and adds a result text and a completion time.
int32_t StationBuilder::AddRequest(int32_t object_key, const TechnicianAccount& technician,
                                   uint8_t tech_state) {
  namespace zf = zayavki_field;
  StationTable& t = table("zayavki");
  const ObjectFacts& o = facts(object_key);
  const int32_t i = NewRecord(t);
  const DateTime filed = DaysAgo(0, 6);
  t.SetInteger(zf::kObjectNumber, i, o.number);
  // The request's object number again, as text: the technician program
  // shows it as "Номер объекта".
  t.SetText(zf::kNumber, i, std::to_string(o.number));
  t.SetText(zf::kText, i, random_.Pick(RequestTexts()));
  bool female = false;
  t.SetText(10, i, PersonName(&female));
  if ((tech_state & 2) != 0) t.SetText(zf::kResult, i, random_.Pick(RequestResults()));
  t.SetReal(zf::kTime, i, filed);
  // 1 to 3 days after the midnight of the filing day.
  t.SetReal(13, i, DateOf(filed) + random_.Between(1, 3));  // deadline
  t.SetText(zf::kTechnician, i, technician.login);
  t.SetText(15, i, random_.Pick(Dispatchers()));
  t.SetText(zf::kObjectName, i, o.name);
  t.SetText(zf::kObjectAddress, i, o.address);
  t.SetText(18, i, Phone());
  t.SetInteger(19, i, random_.Between(1, 4));  // request kind
  t.SetInteger(20, i, random_.Between(1, 3));  // priority
  // Done 0.2 day (4.8 hours) after filing, but never later than now.
  if ((tech_state & 2) != 0) t.SetReal(21, i, std::min(now_, filed + 0.2));
  t.SetInteger(22, i, object_key);
  t.SetInteger(23, i, random_.Between(1, 3));
  t.SetInteger(zf::kTechState, i, tech_state);
  return i + 1;
}

// Creates a task and one part pointing to it (task key ti + 1), and returns the part's key, which
// AddAssignment expects.
int32_t StationBuilder::AddTaskPart(int32_t object_key) {
  namespace tf = zadach_field;
  const ObjectFacts& o = facts(object_key);
  StationTable& tasks = table("zadach");
  const int32_t ti = NewRecord(tasks);
  tasks.SetText(tf::kObjectNumber, ti, std::to_string(o.number));
  tasks.SetText(tf::kObjectName, ti, o.name);
  tasks.SetText(9, ti, random_.Pick(TaskTexts()));
  tasks.SetReal(10, ti, DaysAgo(1, 10));
  tasks.SetText(11, ti, table("object").Text(object_field::kTown, object_key - 1));
  tasks.SetText(tf::kAddressTail, ti, o.house);
  tasks.SetText(tf::kAddressHead, ti, o.street);
  tasks.SetInteger(14, ti, 1);  // open
  tasks.SetInteger(15, ti, object_key);

  StationTable& parts = table("zadachpo");
  const int32_t pi = NewRecord(parts);
  parts.SetInteger(zadachpo_field::kTask, pi, ti + 1);
  parts.SetText(8, pi, random_.Pick(TaskParts()));
  parts.SetReal(9, pi, DaysAgo(0, 1));
  parts.SetInteger(10, pi, random_.Between(1, 5));
  return pi + 1;
}

int32_t StationBuilder::AddAssignment(int32_t part_key, const TechnicianAccount& technician,
                                      double given_hours_ago, bool received, bool reported) {
  namespace pf = zadachp_field;
  StationTable& t = table("zadachp");
  const int32_t i = NewRecord(t);
  const DateTime given = HoursAgo(given_hours_ago);
  t.SetInteger(pf::kPart, i, part_key);
  t.SetText(pf::kTechnician, i, technician.login);
  // 18:00 on a day 1 to 5 days after the day it was given.
  t.SetReal(pf::kDeadline, i, DateOf(given) + random_.Between(1, 5) + 18.0 / 24);
  t.SetText(pf::kText, i, random_.Pick(AssignmentTexts()));
  t.SetReal(pf::kGivenTime, i, given);
  // Receipt a quarter and result three quarters of the way from given to now: given 20 h ago puts
  // receipt 15 h ago and result 5 h ago, so they keep their order.
  if (received) t.SetReal(pf::kReceiptTime, i, given + (now_ - given) * 0.25);
  if (reported) {
    t.SetText(pf::kResult, i, random_.Pick(AssignmentResults()));
    t.SetReal(pf::kResultTime, i, given + (now_ - given) * 0.75);
  }
  t.SetText(15, i, random_.Pick(Dispatchers()));
  // 2 when reported, 1 when only received, 0 otherwise.
  t.SetInteger(16, i, reported ? 2 : (received ? 1 : 0));
  return i + 1;
}

}  // namespace gate
