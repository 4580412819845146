#pragma once

// The look-ups of the device answers in the replicated tables, answered from
// maps rebuilt only when their table has changed (`ChangeCount`,
// gatesvc/replica/table_stamp.h) instead of a scan of "lkuser" or "object" per packet:
//
//  - cabinet user (types 1 and 2): the first "lkuser" record in view order
//    whose phone (field 10) is the sender number, whatever its kind; its key
//    (field 1);
//  - technician (types 3 and 4): the first "lkuser" record with that phone
//    whose kind (field 9) is 1; its login (field 7);
//  - a technician's objects (type 3): the "object" records in maintenance
//    (field 29 byte 0 bit 0x20) whose field 42, cut before its first "@#"
//    (empty when it has none), is the login, in view order;
//  - the object of a journal request (type 4): the first "object" record in
//    maintenance whose number (field 7) is the one asked for;
//  - an account's linked objects (account_objects.h).
//
// A record whose number or key cannot be read as a number matches nothing.
//
// Thread safety: every member must be called with the table lock held; the
// lock is what guards the maps. A null table is one that has not arrived.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gatesvc/devices/account_objects.h"
#include "gatesvc/devices/answer_frame.h"
#include "gatesvc/replica/key_map.h"
#include "gatesvc/replica/table_stamp.h"

namespace gate {

class TGFBaseC;

class DeviceTableIndex {
 public:
  std::optional<int32_t> CabinetUserKey(TGFBaseC* lkuser, uint64_t phone);
  std::optional<std::string> TechnicianLogin(TGFBaseC* lkuser, uint64_t phone);

  // Physical record numbers; the reference is valid until the next call.
  const std::vector<int32_t>& MaintainedObjectsOf(TGFBaseC* objects, std::string_view login);
  std::optional<int32_t> MaintainedObject(TGFBaseC* objects, int32_t number);

  AccountObjects& accounts() { return accounts_; }

  // Map builds so far (the account maps included), for tests.
  int builds_for_test() const { return builds_ + accounts_.builds_for_test(); }

 private:
  struct Users {
    TableStamp stamp;
    std::unordered_map<int64_t, int32_t> key_of_phone;
    std::unordered_map<int64_t, std::string> technician_of_phone;
  };
  struct Maintained {
    TableStamp stamp;
    std::unordered_map<std::string, std::vector<int32_t>> by_login;
    KeyMap by_number;
  };

  Users* UsersOf(TGFBaseC* lkuser);
  Maintained* MaintainedOf(TGFBaseC* objects);

  std::optional<Users> users_;
  std::optional<Maintained> maintained_;
  AccountObjects accounts_;
  int builds_ = 0;
};

// The values of an "object" record that a device's object entry carries,
// and its number alone. Both throw std::runtime_error when the number
// cannot be read.
DeviceObjectEntry ObjectEntryOf(TGFBaseC* objects, int32_t record);
int32_t ObjectNumberOf(TGFBaseC* objects, int32_t record);

}  // namespace gate
