#pragma once

// `CheckTechnician`: the technician login of the technician endpoint. Yes at
// the first "lkuser" record, in view order, whose login (field 7) and password
// (field 8) equal the given ones exactly (letter case counts) and whose account
// kind (field 9) is 1; no when there is none or the table has not arrived.
// Takes the table lock itself (the lock is re-entrant, so a caller may already
// hold it). Callable from any thread.

#include <string_view>

namespace gate {

class TableRegistry;

bool CheckTechnician(TableRegistry& registry, std::string_view user, std::string_view password);

}  // namespace gate
