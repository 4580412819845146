#pragma once

// The field numbers of the station's nine databases that the service reads:
// "object", "lkuser", "lkuo", "evclass", "obslrt", "zayavki", "zadach",
// "zadachpo", "zadachp". The service addresses fields by their 1-based
// number in the latest full image (and a few by name); the endpoints, the
// replica and the station simulator's data all take them from here.
// docs/station-fields.md describes every read field.

#include <cstdint>
#include <string_view>

namespace gate {

// Fields common to every table.
namespace common_field {
inline constexpr int kKey = 1;      // "n_abs"
inline constexpr int kFlags = 2;    // "p_d", bit 0 = deleted
inline constexpr int kChanged = 3;  // "r_dt"
inline constexpr std::string_view kKeyName = "n_abs";
inline constexpr uint8_t kDeletedBit = 0x01;
}  // namespace common_field

// "object": guarded objects.
namespace object_field {
inline constexpr int kNumber = 7;                // integer, also read as text
inline constexpr int kName = 8;                  // text
inline constexpr int kKind = 9;                  // dictionary (8-bit codes)
inline constexpr int kTown = 10;                 // text
inline constexpr int kDistrict = 11;             // dictionary (16-bit codes)
inline constexpr int kAddress = 12;              // text
inline constexpr int kPhone = 13;                // text
inline constexpr int kContact = 14;              // text
inline constexpr int kDeviceKind = 15;           // integer
inline constexpr int kGuardState = 28;           // byte
inline constexpr int kStateFlags = 29;           // 4 bytes (type 11)
inline constexpr int kStateChanged = 30;         // date-time
inline constexpr int kLastTest = 33;             // seconds since 2000 (type 25)
inline constexpr int kArea = 38;                 // single
inline constexpr int kNotes = 41;                // heap text (type 24)
inline constexpr int kMaintenance = 42;          // text: login "@#" further text
inline constexpr int kMaintenanceStart = 43;     // date-time, "bobsl"
inline constexpr int kMaintenanceStartTime = 44; // date-time, "bobslt"
inline constexpr int kInstructionStart = 45;     // date-time
inline constexpr int kDeviceId = 48;             // hexadecimal integer (type 21)
inline constexpr int kZoneUse = 49;              // 16 flags (type 22)
inline constexpr int kResponsiblePhones = 50;    // 4 texts (type 23)
inline constexpr int kSeries = 51;               // character (type 18)
inline constexpr int kDeviceSettings = 93;       // 128 bytes (type 11)
inline constexpr int kInstruction = 160;         // text: technician's login
inline constexpr int kFieldCount = 160;

inline constexpr std::string_view kMaintenanceStartName = "bobsl";
inline constexpr std::string_view kMaintenanceStartTimeName = "bobslt";
// Field 29: byte 0 bit 0x20 = under maintenance, byte 1 bit 0x02 = under instruction.
inline constexpr uint8_t kUnderMaintenanceBit = 0x20;
inline constexpr uint8_t kUnderInstructionBit = 0x02;
// Field 42 holds the technician's login, this separator and further text.
inline constexpr std::string_view kLoginSeparator = "@#";
// The device kind whose 128-byte settings block names the radio repeaters.
inline constexpr int32_t kRadioDeviceKind = 37;
inline constexpr int32_t kDeviceSettingsSize = 128;
}  // namespace object_field

// "lkuser": accounts of the personal cabinet and of technicians.
namespace lkuser_field {
inline constexpr int kLogin = 7;     // text
inline constexpr int kPassword = 8;  // text
inline constexpr int kKind = 9;      // integer: 0 cabinet customer, 1 technician
inline constexpr int kPhone = 10;    // 64-bit integer
inline constexpr int kFullName = 11; // text
inline constexpr int32_t kCustomer = 0;
inline constexpr int32_t kTechnician = 1;
}  // namespace lkuser_field

// "lkuo": links from accounts to objects.
namespace lkuo_field {
inline constexpr int kUser = 7;    // key of the "lkuser" record
inline constexpr int kObject = 8;  // key of the "object" record
}  // namespace lkuo_field

// "evclass": event classes; the record key (field 1) is the class code.
namespace evclass_field {
inline constexpr int kCode = 1;        // integer
inline constexpr int kName = 7;        // text
inline constexpr int kDeviceCode = 8;  // integer, its low byte goes to devices
inline constexpr int kTextColour = 9;  // type 21, 0x00BBGGRR
inline constexpr int kBackColour = 10; // type 21, 0x00BBGGRR
}  // namespace evclass_field

// "obslrt": rows of the maintenance card (zones of an object).
namespace obslrt_field {
inline constexpr int kZone = 7;         // text
inline constexpr int kDescription = 8;  // text
inline constexpr int kTestMarks = 9;    // byte: bit 1 = mark S, bit 2 = mark P
inline constexpr int kEquipment = 10;   // text
inline constexpr int kZoneKind = 12;    // byte: kinds 0 and 3 show their number
inline constexpr int kZoneSuffix = 13;  // text
inline constexpr int kObject = 14;      // integer, named "object": "n_abs" of the object
inline constexpr std::string_view kObjectName = "object";
}  // namespace obslrt_field

// "zayavki": service requests addressed to technicians.
namespace zayavki_field {
inline constexpr int kObjectNumber = 7;  // integer
inline constexpr int kNumber = 8;        // text: the object's number
inline constexpr int kText = 9;          // text
inline constexpr int kResult = 11;       // text
inline constexpr int kTime = 12;         // date-time
inline constexpr int kTechnician = 14;   // text: login
inline constexpr int kObjectName = 16;   // text
inline constexpr int kObjectAddress = 17;// text
inline constexpr int kTechState = 25;    // byte: bit 1 received, bit 2 done
inline constexpr int32_t kReceivedBit = 1;
inline constexpr int32_t kDoneBit = 2;
}  // namespace zayavki_field

// "zadach": tasks on objects.
namespace zadach_field {
inline constexpr int kObjectNumber = 7;  // text
inline constexpr int kObjectName = 8;    // text
inline constexpr int kAddressTail = 12;  // text: second part of the address
inline constexpr int kAddressHead = 13;  // text: first part of the address
}  // namespace zadach_field

// "zadachpo": parts of a task.
namespace zadachpo_field {
inline constexpr int kTask = 7;  // integer: key of the "zadach" record
}  // namespace zadachpo_field

// "zadachp": assignments of technicians.
namespace zadachp_field {
inline constexpr int kPart = 7;         // integer: key of the "zadachpo" record
inline constexpr int kTechnician = 8;   // text: login
inline constexpr int kDeadline = 9;     // date-time
inline constexpr int kResult = 10;      // text
inline constexpr int kText = 11;        // text
inline constexpr int kResultTime = 12;  // date-time
inline constexpr int kReceiptTime = 13; // date-time
inline constexpr int kGivenTime = 14;   // date-time
}  // namespace zadachp_field

}  // namespace gate
