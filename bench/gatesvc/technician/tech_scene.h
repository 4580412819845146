#pragma once

// The station the technician endpoint's benchmarks run against: 20 000
// objects, 100 technicians ("tech0001" / "pass0001" ...) with 100 requests
// and 100 assignments each, a day journal of one million entries spread over all objects, loaded into a table registry, the
// day files and the journal index as the service holds them. Built once, on
// first use; then read-only apart from the endpoint's own table-lock use.

#include <memory>
#include <string>
#include <vector>

#include "gatesvc/technician/tech_endpoint.h"
#include "gatesvc/journal/day_files.h"
#include "gatesvc/replica/table_registry.h"
#include "gatesvc/journal/journal_index.h"

namespace gate {

struct TechScene {
  TableRegistry registry;
  DayFiles day_files{std::filesystem::path("/nonexistent-tech-bench")};
  JournalIndex index;
  // With the journal index, and walking the whole journal for each request.
  std::unique_ptr<TechEndpoint> indexed;
  std::unique_ptr<TechEndpoint> walking;
  // Requests as the technician program sends them: each technician's object
  // list, and the card and events of every object each one maintains.
  std::vector<std::string> objects_requests;
  std::vector<std::string> card_requests;
  std::vector<std::string> events_requests;
  // The events of the same objects after the last one the first request
  // gave: the program's next poll, which finds little or nothing new.
  std::vector<std::string> events_poll_requests;
  // Each technician's request list and assignment list.
  std::vector<std::string> zayavki_requests;
  std::vector<std::string> poruch_requests;
};

TechScene& TechBenchScene();

}  // namespace gate
