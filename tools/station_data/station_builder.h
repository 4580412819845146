#pragma once

// Fills the nine tables of a station with believable records: guarded objects
// with their maintenance cards, cabinet customers and technicians with their
// links, event classes, requests and assignments. The demo station and the
// generated large stations are both built with it; every choice it makes
// comes from its seeded random stream, so the same calls with the same seed
// and time give the same station.
//
// Keys ("n_abs") of every table are 1, 2, 3 ... in the order records are
// added. Texts are Windows-1251. Not thread-safe.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/date_time.h"
#include "tools/seeded_random.h"
#include "tools/station_data/station_table.h"

namespace gate {

using StationRandom = SeededRandom;

struct TechnicianAccount {
  std::string login;       // Latin letters and digits
  std::string password;
  std::string full_name;   // Windows-1251: "Иванов Сергей Петрович"
  std::string short_name;  // Windows-1251: "Иванов С.П."
  int64_t phone = 0;       // 11 digits, as devices send it
};

class StationBuilder {
 public:
  // `now` is the station's current time: maintenance starts, requests and
  // every other time of the station lie before it.
  StationBuilder(uint64_t seed, DateTime now);

  StationRandom& random() { return random_; }
  DateTime now() const { return now_; }
  // `hours` before now.
  DateTime HoursAgo(double hours) const { return now_ - hours / 24.0; }

  StationTable& table(std::string_view name);
  // The station; the builder is empty afterwards.
  Station Take();

  // "evclass": the station's event classes.
  void AddEventClasses();

  // "object": a guarded object with the given number and device kind (a
  // negative kind picks one). Returns its key.
  int32_t AddObject(int32_t number, int32_t device_kind = -1);
  // Number, name and address parts of an object added here.
  struct ObjectFacts {
    int32_t number = 0;
    std::string name;
    std::string street;  // "ул. Советская"
    std::string house;   // "д. 12, кв. 45"
    std::string address; // the object's address field
  };
  const ObjectFacts& facts(int32_t object_key) const { return objects_[object_key - 1]; }
  int32_t object_count() const { return static_cast<int32_t>(objects_.size()); }

  void SetGuardState(int32_t object_key, uint8_t state);
  // Maintenance: flags byte 0 bit 0x20, field 42 "login@#short name",
  // "bobsl" and "bobslt" = start.
  void StartMaintenance(int32_t object_key, const TechnicianAccount& technician, DateTime start);
  // A finished maintenance: field 42 names the technician, the flag is clear.
  void EndMaintenance(int32_t object_key, const TechnicianAccount& technician);
  // Instruction: flags byte 1 bit 0x02, field 160 = login.
  void StartInstruction(int32_t object_key, const TechnicianAccount& technician, DateTime start);
  // Sets bit 0 of "p_d" of the record with the key.
  void MarkDeleted(std::string_view table_name, int32_t key);

  // "obslrt": the rows of the object's maintenance card (zones, then device rows).
  void AddCard(int32_t object_key);

  // "lkuser": a technician account (kind 1).
  int32_t AddTechnician(const TechnicianAccount& technician);
  // "lkuser": a customer account (kind 0), random or given.
  int32_t AddCustomer();
  int32_t AddCustomer(std::string login, std::string password, int64_t phone,
                      std::string full_name);
  // "lkuo": the customer may see the object.
  void LinkCustomer(int32_t user_key, int32_t object_key);

  // "zayavki": a request about the object addressed to the technician;
  // `tech_state` bit 1 = receipt confirmed, bit 2 = done (with a result).
  int32_t AddRequest(int32_t object_key, const TechnicianAccount& technician, uint8_t tech_state);

  // "zadach" + "zadachpo": a task on the object with one part; returns the
  // key of the part.
  int32_t AddTaskPart(int32_t object_key);
  // "zadachp": an assignment of the part to the technician, given `given_hours_ago`;
  // receipt confirmed and result reported as asked. Returns its key.
  int32_t AddAssignment(int32_t part_key, const TechnicianAccount& technician,
                        double given_hours_ago, bool received, bool reported);

 private:
  // Appends a record with its common fields (key, flags, change time,
  // operator, workstation) filled; returns its index.
  int32_t NewRecord(StationTable& t);
  std::string PersonName(bool* female);
  std::string Phone();
  DateTime DaysAgo(int32_t min_days, int32_t max_days);

  StationRandom random_;
  DateTime now_;
  Station station_;
  std::vector<ObjectFacts> objects_;
  int32_t customer_serial_ = 0;
};

}  // namespace gate
