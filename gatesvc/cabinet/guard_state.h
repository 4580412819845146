#pragma once

// The guard state texts of the personal cabinet: what the customer reads
// for the code in field 28 of an "object" record. Both the HTTP reply and
// the command server's "putobj" answer use this one table. Texts are
// Windows-1251 bytes. Pure; callable from any thread.

#include <cstdint>
#include <string>

namespace gate {

// "Тревога" for 1, 5, 7 and 8, "Под охраной" for 3, "Не охраняется" for 4,
// "Не охраняется(Неисправность)" for 9, "Под охраной(Неисправность)" for 10;
// empty for every other code (0, 2, 6, 11 and above, negative).
const std::string& GuardStateText(int32_t code);

}  // namespace gate
