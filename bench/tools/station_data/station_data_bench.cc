// Generates a large station and writes its full-table images, printing the
// records and image bytes of each table and the time each step took.
//   station_data_bench [objects [technicians [seed]]]   (default 50000 50 1)

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "tools/station_data/scale_station.h"
#include "tools/station_data/station_table_images.h"

namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  gate::ScaleOptions options;
  options.object_count = argc > 1 ? std::atoi(argv[1]) : 50000;
  if (argc > 2) options.technician_count = std::atoi(argv[2]);
  if (argc > 3) options.seed = std::strtoull(argv[3], nullptr, 10);

  auto start = std::chrono::steady_clock::now();
  const gate::Station station = gate::GenerateScaleStation(options);
  const double generate = SecondsSince(start);

  start = std::chrono::steady_clock::now();
  uint64_t total = 0;
  for (const gate::StationTable& t : station.tables) {
    const size_t bytes = gate::FullTableImage(t).size();
    total += bytes;
    std::printf("%-9s %9d records %4d fields %12zu bytes\n", t.name().c_str(), t.record_count(),
                t.field_count(), bytes);
  }
  const double images = SecondsSince(start);
  std::printf("images in all: %.1f MB; generation %.2f s; image writing %.2f s (%.0f MB/s)\n",
              total / 1e6, generate, images, total / 1e6 / images);
  return 0;
}
