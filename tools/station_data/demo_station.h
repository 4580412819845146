#pragma once

// The demo station that the station simulator serves by default: a security
// company of the town of Tver with 300 guarded objects, about 150 cabinet
// customers, 31 event classes and four technicians. Everything is fixed by
// the seed below except the times, which are counted back from `now` so that
// maintenance started earlier today (one object: yesterday).
//
// Technicians (lkuser kind 1; login / password / phone):
//   ivanov   / 1234 / 79161000001  Иванов Сергей Петрович
//   petrov   / 5678 / 79161000002  Петров Алексей Викторович
//   sidorova / 2468 / 79161000003  Сидорова Наталья Игоревна
//   kozlov   / 1111 / 79161000004  Козлов Дмитрий Андреевич
//
//   curl -s -d '{"command":"GetObjectsObsl","user":"ivanov","password":"1234"}' http://127.0.0.1:12001/
//
// Objects (key n_abs 1..300; number 10000 + key for keys 1..260, 11024 +
// (key - 260) for keys 261..300, so the last forty lie 1024 or more above
// their ten-thousand):
//   ivanov   maintenance of 10001 (device kind 37: repeaters in its settings
//            block), 10002, 10003, 10005 (alarm), 10008 (started yesterday);
//            instruction on 10013 and on 10021
//   petrov   maintenance of 10021, 10034, 10055 and 11034 (device kind 37,
//            but 1034 above its ten-thousand); instruction on 10089
//   sidorova maintenance of 10144, 10233; instruction on 10003 (which ivanov
//            maintains)
//   kozlov   nothing: 10040 is flagged under maintenance with field 42
//            "kozlov" and no "@#", so it belongs to no technician
//   10060 (ivanov) and 10061 (petrov) had maintenance that has ended; 10099
//   is under ivanov's maintenance but deleted ("p_d" bit 0).
// Requests: ivanov 3, petrov 2, sidorova 1, kozlov 2, one for a technician
// the station no longer has. Assignments: ivanov 3, petrov 2, sidorova 1,
// kozlov 2, one of which names a task part that does not exist (a broken link).
//
// Cabinet customers (lkuser kind 0):
//   smirnova / 4321 / 70000000001  objects 10004, 10005 (alarm), 10006 (state 2)
//   orlov    / 7777 / 70000000002  objects 10010, 10011
//   and generated customers (login = Latin surname + serial, 6-digit password,
//   phones 7915xxxxxxx), each with one to three objects.
//
//   curl -s -d '{"command":"LK_GetObjects","Phone":"70000000001"}' http://127.0.0.1:8202/
//
// Event class codes: 1..29, 100 and 1000 (see station_words.cc).
//
// Pure function of `now`; callable from any thread.

#include <vector>

#include "platform/date_time.h"
#include "tools/station_data/station_builder.h"
#include "tools/station_data/station_table.h"

namespace gate {

inline constexpr uint64_t kDemoSeed = 20260315;
inline constexpr int32_t kDemoObjectCount = 300;

// The four technicians above, in that order.
const std::vector<TechnicianAccount>& DemoTechnicians();

Station BuildDemoStation(DateTime now);

}  // namespace gate
