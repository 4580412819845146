/*
 * Builds a large deterministic station from ScaleOptions: objects, generated technician accounts,
 * maintenance and instruction on keys from a shuffled list, a maintenance card per object,
 * customers linked to runs of objects, then requests and assignments per technician. Every value
 * comes from the builder's single random stream, so the order of the steps and of the draws inside
 * them fixes the output; moving or adding a draw changes everything generated after it.
 */
#include "tools/station_data/scale_station.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "platform/cp1251.h"
#include "tools/station_data/station_builder.h"
#include "tools/station_data/station_words.h"

namespace gate {

// Blocks of 1500 numbers per ten-thousand: key 1 gives 10001, key 1500 gives 11500, key 1501 (i =
// 1500) gives 20000 + 1 + 0 = 20001.
int32_t ScaleObjectNumber(int32_t key) {
  const int32_t i = key - 1;
  return 10000 * (1 + i / 1500) + 1 + i % 1500;
}

std::string ScaleTechnicianLogin(int32_t serial) {
  char buf[16];
  // Serial 7 gives "tech0007"; larger serials simply get more digits, and the buffer holds them.
  std::snprintf(buf, sizeof buf, "tech%04d", static_cast<int>(serial));
  return buf;
}

Station GenerateScaleStation(const ScaleOptions& options) {
  StationBuilder b(options.seed, options.now);
  StationRandom& r = b.random();
  // A negative object count is treated as zero, which also turns off the key-based steps below.
  const int32_t n = std::max(options.object_count, 0);

  b.AddEventClasses();
  b.table("object").Reserve(n);
  for (int32_t key = 1; key <= n; ++key) b.AddObject(ScaleObjectNumber(key));

  std::vector<TechnicianAccount> techs;
  for (int32_t s = 1; s <= options.technician_count; ++s) {
    TechnicianAccount t;
    t.login = ScaleTechnicianLogin(s);
    // The password repeats the login's digits, e.g. "tech0007" gets "pass0007".
    t.password = "pass" + t.login.substr(4);
    const Surname& surname = r.Pick(Surnames());
    const FirstName& first = r.Pick(MaleFirstNames());
    const FirstName& father = r.Pick(MaleFirstNames());
    t.full_name = surname.male + " " + first.name + " " + father.patronymic_male;
    // Taking one byte as the initial works because the names are single-byte Windows-1251 text.
    t.short_name = surname.male + " " + first.name.substr(0, 1) + "." +
                   father.patronymic_male.substr(0, 1) + ".";
    t.phone = 79160000000LL + s;
    techs.push_back(std::move(t));
  }

  // Objects of the technicians: consecutive runs of a shuffled key list.
  if (n > 0) {
    std::vector<int32_t> keys(n);
    std::iota(keys.begin(), keys.end(), 1);
    // Fisher–Yates shuffle: each position swaps with a uniformly drawn position at or below it.
    for (int32_t i = n - 1; i > 0; --i) {
      std::swap(keys[i], keys[r.Below(static_cast<uint32_t>(i + 1))]);
    }
    size_t next = 0;
    // Keys are handed out in shuffled order and wrap around when technicians need more than n in
    // total, so objects are only shared once the list runs out (defaults: 50 × 10 = 500 of 20000).
    auto take = [&] { return keys[next++ % keys.size()]; };
    for (const TechnicianAccount& t : techs) {
      for (int32_t k = 0; k < options.maintenance_per_technician; ++k) {
        const int32_t key = take();
        // The start lies 0.25 to 6.24 hours before now, in steps of 0.01 hour.
        b.StartMaintenance(key, t, b.HoursAgo(0.25 + r.Below(600) / 100.0));
      }
      for (int32_t k = 0; k < options.instruction_per_technician; ++k) {
        const int32_t key = take();
        b.StartInstruction(key, t, b.HoursAgo(0.25 + r.Below(600) / 100.0));
      }
    }
  }

  for (int32_t key = 1; key <= n; ++key) b.AddCard(key);

  for (const TechnicianAccount& t : techs) b.AddTechnician(t);
  for (int32_t key = 1; key <= n;) {
    // Three objects in ten are skipped, which leaves about 70 % of objects with a customer.
    if (r.Percent(30)) {
      ++key;
      continue;
    }
    const int32_t customer = b.AddCustomer();
    const int32_t run = r.Between(1, 2);
    for (int32_t k = 0; k < run && key <= n; ++k, ++key) b.LinkCustomer(customer, key);
  }

  if (n > 0) {
    for (const TechnicianAccount& t : techs) {
      for (int32_t k = 0; k < options.requests_per_technician; ++k) {
        const int32_t key = r.Between(1, n);
        // Any of the four combinations of the state's two low bits.
        b.AddRequest(key, t, static_cast<uint8_t>(r.Below(4)));
      }
      for (int32_t k = 0; k < options.assignments_per_technician; ++k) {
        const int32_t key = r.Between(1, n);
        const int32_t part = b.AddTaskPart(key);
        const bool received = r.Percent(60);
        // A result is only possible on an assignment that was received.
        const bool reported = received && r.Percent(50);
        b.AddAssignment(part, t, r.Between(1, 72), received, reported);
      }
    }
  }
  return b.Take();
}

}  // namespace gate
