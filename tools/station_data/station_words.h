#pragma once

// Russian words from which generated stations build their names, addresses
// and texts. Every text is Windows-1251 bytes, converted once on first use.
// Callable from any thread (function-local statics).

#include <cstdint>
#include <string>
#include <vector>

namespace gate {

struct Surname {
  std::string male;    // "Иванов"
  std::string female;  // "Иванова"
  std::string latin;   // "ivanov", for logins
};

// A first name with the patronymics that it gives (male, female).
struct FirstName {
  std::string name;
  std::string patronymic_male;
  std::string patronymic_female;
};

// An object kind: its dictionary text and the names of objects of the kind;
// a name containing "%" gets a number in place of it, one containing "$" the
// owner's surname and initials.
struct ObjectKind {
  std::string kind;
  std::vector<std::string> names;
  bool dwelling = false;  // a flat: floors, a flat number in the address
};

// A row of the maintenance card: description and equipment, and its kind
// (0 a wired zone, 3 a radio zone, 1 a device row, 2 a channel row).
struct ZoneTemplate {
  std::string description;
  std::string equipment;
  int kind = 0;
};

// An event class: code, name, the code devices get, colours 0x00BBGGRR.
struct EventClassTemplate {
  int32_t code = 0;
  std::string name;
  int32_t device_code = 0;
  uint32_t text_colour = 0;
  uint32_t back_colour = 0;
  uint8_t priority = 0;
};

const std::vector<Surname>& Surnames();
const std::vector<FirstName>& MaleFirstNames();
const std::vector<FirstName>& FemaleFirstNames();
const std::vector<std::string>& Streets();
const std::vector<std::string>& Towns();
const std::vector<std::string>& Districts();
const std::vector<ObjectKind>& ObjectKinds();
const std::vector<ZoneTemplate>& ZoneTemplates();
const std::vector<ZoneTemplate>& ServiceRows();
const std::vector<std::string>& ObjectNotes();
const std::vector<std::string>& MaintenanceRemarks();
const std::vector<std::string>& RequestTexts();
const std::vector<std::string>& RequestResults();
const std::vector<std::string>& TaskTexts();
const std::vector<std::string>& TaskParts();
const std::vector<std::string>& AssignmentTexts();
const std::vector<std::string>& AssignmentResults();
const std::vector<std::string>& Dispatchers();
const std::vector<EventClassTemplate>& EventClasses();

}  // namespace gate
