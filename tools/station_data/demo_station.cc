#include "tools/station_data/demo_station.h"

#include <algorithm>

#include "platform/cp1251.h"
#include "tools/station_data/station_schema.h"

namespace gate {
namespace {

int32_t DemoNumber(int32_t key) { return key <= 260 ? 10000 + key : 11024 + (key - 260); }

// Keys of the objects named in the header (key = number - 10000 below 10261).
constexpr int32_t kIvanovMaintenance[] = {1, 2, 3, 5, 8};
constexpr int32_t kPetrovMaintenance[] = {21, 34, 55, 270};
constexpr int32_t kSidorovaMaintenance[] = {144, 233};

}  // namespace

const std::vector<TechnicianAccount>& DemoTechnicians() {
  static const std::vector<TechnicianAccount> kTechnicians = {
      {"ivanov", "1234", Ansi("Иванов Сергей Петрович"), Ansi("Иванов С.П."), 79161000001LL},
      {"petrov", "5678", Ansi("Петров Алексей Викторович"), Ansi("Петров А.В."), 79161000002LL},
      {"sidorova", "2468", Ansi("Сидорова Наталья Игоревна"), Ansi("Сидорова Н.И."),
       79161000003LL},
      {"kozlov", "1111", Ansi("Козлов Дмитрий Андреевич"), Ansi("Козлов Д.А."), 79161000004LL},
  };
  return kTechnicians;
}

Station BuildDemoStation(DateTime now) {
  StationBuilder b(kDemoSeed, now);
  const std::vector<TechnicianAccount>& techs = DemoTechnicians();
  const TechnicianAccount& ivanov = techs[0];
  const TechnicianAccount& petrov = techs[1];
  const TechnicianAccount& sidorova = techs[2];
  const TechnicianAccount& kozlov = techs[3];

  // Maintenance that began today starts no earlier than five past midnight,
  // so that the day's journal has events after it.
  const DateTime earliest_today = std::min(now, DateOf(now) + 5.0 / (24 * 60));
  auto today = [&](double hours) { return std::max(b.HoursAgo(hours), earliest_today); };

  b.AddEventClasses();

  for (int32_t key = 1; key <= kDemoObjectCount; ++key) {
    int32_t device_kind = -1;
    if (key == 1 || key == 270) device_kind = object_field::kRadioDeviceKind;
    if (key == 2) device_kind = 12;
    b.AddObject(DemoNumber(key), device_kind);
  }

  // Technicians' objects.
  const double ivanov_hours[] = {2.5, 1.0, 4.0, 0.5};
  for (size_t k = 0; k < std::size(kIvanovMaintenance); ++k) {
    const int32_t key = kIvanovMaintenance[k];
    b.StartMaintenance(key, ivanov, key == 8 ? b.HoursAgo(26) : today(ivanov_hours[k]));
  }
  b.SetGuardState(1, 3);
  b.SetGuardState(2, 4);
  b.SetGuardState(3, 10);
  b.SetGuardState(5, 1);
  b.SetGuardState(8, 3);
  b.StartInstruction(13, ivanov, today(3));
  b.StartInstruction(21, ivanov, today(1.5));
  for (int32_t key : kPetrovMaintenance) b.StartMaintenance(key, petrov, today(2 + key % 3));
  b.StartInstruction(89, petrov, today(6));
  for (int32_t key : kSidorovaMaintenance) b.StartMaintenance(key, sidorova, today(1.25));
  b.StartInstruction(3, sidorova, today(2));
  b.EndMaintenance(60, ivanov);
  b.EndMaintenance(61, petrov);
  // Flagged under maintenance, but field 42 has no "@#": nobody's object.
  b.StartMaintenance(40, kozlov, today(1));
  b.table("object").SetText(object_field::kMaintenance, 39, kozlov.login);
  // A deleted object keeps its flags; the view leaves it out.
  b.StartMaintenance(99, ivanov, today(3));
  b.MarkDeleted("object", 99);

  // Every object has its maintenance card.
  for (int32_t key = 1; key <= kDemoObjectCount; ++key) b.AddCard(key);

  // Accounts: technicians first, then customers.
  for (const TechnicianAccount& t : techs) b.AddTechnician(t);
  const int32_t smirnova = b.AddCustomer("smirnova", "4321", 70000000001LL,
                                         Ansi("Смирнова Елена Викторовна"));
  for (int32_t key : {4, 5, 6}) b.LinkCustomer(smirnova, key);
  b.SetGuardState(6, 2);
  const int32_t orlov =
      b.AddCustomer("orlov", "7777", 70000000002LL, Ansi("Орлов Игорь Павлович"));
  for (int32_t key : {10, 11}) b.LinkCustomer(orlov, key);
  // The rest: runs of one to three objects per customer, about a quarter of
  // the objects without a cabinet.
  for (int32_t key = 12; key <= kDemoObjectCount;) {
    if (b.random().Percent(25)) {
      ++key;
      continue;
    }
    const int32_t customer = b.AddCustomer();
    const int32_t run = b.random().Between(1, 3);
    for (int32_t k = 0; k < run && key <= kDemoObjectCount; ++k, ++key) {
      b.LinkCustomer(customer, key);
    }
  }

  // Requests ("zayavki"): state bit 1 = receipt confirmed, bit 2 = done.
  b.AddRequest(2, ivanov, 0);
  b.AddRequest(5, ivanov, 1);
  b.AddRequest(60, ivanov, 3);
  b.AddRequest(34, petrov, 0);
  b.AddRequest(120, petrov, 1);
  b.AddRequest(144, sidorova, 0);
  b.AddRequest(77, kozlov, 0);
  b.AddRequest(150, kozlov, 1);
  TechnicianAccount former;
  former.login = "smirnov_m";
  b.AddRequest(200, former, 3);

  // Tasks, their parts and the assignments of technicians.
  b.AddAssignment(b.AddTaskPart(3), ivanov, 5, false, false);
  b.AddAssignment(b.AddTaskPart(8), ivanov, 20, true, false);
  b.AddAssignment(b.AddTaskPart(100), ivanov, 30, true, true);
  b.AddAssignment(b.AddTaskPart(34), petrov, 4, false, false);
  b.AddAssignment(b.AddTaskPart(180), petrov, 50, true, true);
  b.AddAssignment(b.AddTaskPart(233), sidorova, 2, true, false);
  b.AddAssignment(b.AddTaskPart(77), kozlov, 6, false, false);
  b.AddAssignment(999, kozlov, 8, false, false);  // its task part is gone
  return b.Take();
}

}  // namespace gate
