#include "gatesvc/technician/tech_login.h"

#include "gatesvc/technician/tech_tables.h"
#include "gatesvc/replica/table_registry.h"

namespace gate {

bool CheckTechnician(TableRegistry& registry, std::string_view user, std::string_view password) {
  RecursiveMutexLock lock(registry.table_lock());
  try {
    return FindTechnicianAccount(registry.known(KnownTable::kLkuser), user, password);
  } catch (const TechReadError&) {
    return false;  // an account kind that is not a number names no technician
  }
}

}  // namespace gate
