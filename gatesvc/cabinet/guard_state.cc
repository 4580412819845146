/*
 * Maps guard state codes to fixed Windows-1251 texts, built once on first use through Ansi. Codes
 * 1, 5, 7 and 8 share one text.
 */
#include "gatesvc/cabinet/guard_state.h"

#include "platform/cp1251.h"

namespace gate {

const std::string& GuardStateText(int32_t code) {
  static const std::string kAlarm = Ansi("Тревога");
  static const std::string kGuarded = Ansi("Под охраной");
  static const std::string kNotGuarded = Ansi("Не охраняется");
  static const std::string kNotGuardedFault = Ansi("Не охраняется(Неисправность)");
  static const std::string kGuardedFault = Ansi("Под охраной(Неисправность)");
  // Unlisted codes get this empty string, so the returned reference always points to a static that
  // lives until the program ends.
  static const std::string kNone;
  switch (code) {
    case 1:
    case 5:
    case 7:
    case 8:
      return kAlarm;
    case 3:
      return kGuarded;
    case 4:
      return kNotGuarded;
    case 9:
      return kNotGuardedFault;
    case 10:
      return kGuardedFault;
    default:
      return kNone;
  }
}

}  // namespace gate
