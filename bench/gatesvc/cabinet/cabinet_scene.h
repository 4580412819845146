#pragma once

// The station the personal cabinet's benchmark runs against: the scaled
// station of 20 000 objects, its customers topped up to 50 000 accounts in
// "lkuser" (each with one to three objects), loaded into a table registry as
// the service holds it, with the cabinet endpoint over it. Built once, on
// first use; then read-only apart from the endpoint's own table-lock use.

#include <memory>
#include <string>
#include <vector>

#include "gatesvc/cabinet/cabinet_endpoint.h"
#include "gatesvc/replica/table_registry.h"

namespace gate {

struct CabinetScene {
  TableRegistry registry;
  std::unique_ptr<CabinetEndpoint> endpoint;
  int32_t accounts = 0;
  int32_t objects = 0;
  // LK_GetObjects of every customer's phone, and "udu" getobj of every
  // customer's login, in a shuffled order.
  std::vector<std::string> http_requests;
  std::vector<std::string> udu_requests;
};

CabinetScene& CabinetBenchScene();

}  // namespace gate
