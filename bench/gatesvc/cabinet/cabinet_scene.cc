/*
 * Builds, once per process, the station the cabinet benchmark runs against: the scaled station of
 * kObjects objects, with lkuser topped up to kAccounts rows by extra customers who each get one to
 * three random lkuo links, every table loaded as a full image into the scene's registry, and a
 * CabinetEndpoint over that registry. CabinetBenchScene builds it on first call, and the two
 * request lists hold one LK_GetObjects and one udu getobj per customer, shuffled alike.
 */
#include "bench/gatesvc/cabinet/cabinet_scene.h"

#include <algorithm>

#include "tables/images.h"
#include "tables/station_fields.h"
#include "tables/table.h"
#include "tools/seeded_random.h"
#include "tools/station_data/scale_station.h"
#include "tools/station_data/station_table_images.h"

namespace gate {
namespace {

constexpr int32_t kObjects = 20000;
constexpr int32_t kAccounts = 50000;

void Build(CabinetScene* s) {
  ScaleOptions options;
  options.object_count = kObjects;
  Station station = GenerateScaleStation(options);
  StationTable& lkuser = *station.Find("lkuser");
  StationTable& lkuo = *station.Find("lkuo");
  // A fixed seed, so every run draws the same links and the same shuffle.
  SeededRandom random(15);
  // More customers, each with one to three objects anywhere in the station.
  for (int32_t serial = 1; lkuser.record_count() < kAccounts; ++serial) {
    const int32_t i = lkuser.AppendRecord();
    // Keys are row index plus one, so if the station already has 1 000 rows, the first appended
    // row gets key 1001.
    const int32_t key = i + 1;
    lkuser.SetInteger(common_field::kKey, i, key);
    lkuser.SetText(lkuser_field::kLogin, i, "bench" + std::to_string(serial));
    lkuser.SetText(lkuser_field::kPassword, i, "pw" + std::to_string(serial));
    lkuser.SetInteger(lkuser_field::kKind, i, lkuser_field::kCustomer);
    lkuser.SetInteger(lkuser_field::kPhone, i, 78000000000LL + serial);
    for (int32_t k = random.Between(1, 3); k > 0; --k) {
      const int32_t j = lkuo.AppendRecord();
      lkuo.SetInteger(common_field::kKey, j, j + 1);
      lkuo.SetInteger(lkuo_field::kUser, j, key);
      // Each link row points the account's key at an object key drawn from 1 to kObjects.
      lkuo.SetInteger(lkuo_field::kObject, j, random.Between(1, kObjects));
    }
  }
  for (const StationTable& t : station.tables) {
    RecursiveMutexLock lock(s->registry.table_lock());
    s->registry.LoadTableImage(t.name(), FullTableImage(t));
  }
  s->accounts = lkuser.record_count();
  s->objects = station.Find("object")->record_count();
  s->endpoint = std::make_unique<CabinetEndpoint>(&s->registry, CabinetSettings{"bench", "127.0.0.1"});
  // Every customer row, including those of the scaled station, gets one request of each kind, and
  // rows of other kinds get none.
  for (int32_t i = 0; i < lkuser.record_count(); ++i) {
    if (lkuser.Integer(lkuser_field::kKind, i) != lkuser_field::kCustomer) continue;
    s->http_requests.push_back("{\"command\":\"LK_GetObjects\",\"Phone\":\"" +
                               std::to_string(lkuser.Integer(lkuser_field::kPhone, i)) + "\"}");
    s->udu_requests.push_back("{\"$c$\":\"udu\",\"user\":\"" + lkuser.Text(lkuser_field::kLogin, i) +
                              "\",\"pass\":\"" + lkuser.Text(lkuser_field::kPassword, i) +
                              "\",\"command\":\"getobj\"}");
  }
  // The same shuffle for both lists keeps a phone and its login together.
  for (size_t i = s->http_requests.size(); i > 1; --i) {
    // Fisher–Yates from the end, with j in 0..i-1; the same swap on both lists keeps index k of
    // each naming the same customer.
    const size_t j = static_cast<size_t>(random.Below(static_cast<uint32_t>(i)));
    std::swap(s->http_requests[i - 1], s->http_requests[j]);
    std::swap(s->udu_requests[i - 1], s->udu_requests[j]);
  }
}

}  // namespace

CabinetScene& CabinetBenchScene() {
  static CabinetScene* scene = [] {
    auto* s = new CabinetScene;
    Build(s);
    return s;
  }();
  return *scene;
}

}  // namespace gate
