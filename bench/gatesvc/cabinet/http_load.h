#pragma once

// Load on an HTTP port as the personal cabinet's server puts it: every
// request on a new TCP connection to 127.0.0.1, read until the server
// closes; and nginx, started with a configuration of its own, serving a
// static file as the anchor the figures are compared with.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace gate::bench {

struct LoadResult {
  double seconds = 0;
  uint64_t requests = 0;
  uint64_t failures = 0;
  std::vector<double> latencies_ms;

  double Rate() const { return static_cast<double>(requests) / seconds; }
  // q in 0..1; sorts the latencies.
  double Percentile(double q);
};

// A POST with the body and "Connection: close".
std::string PostRequest(uint16_t port, const std::string& body);

// `clients` threads, each sending the requests in turn (from its own
// place in the list) for `seconds`. A request counts when the status is 200
// and the body is not empty.
LoadResult RunLoad(uint16_t port, const std::vector<std::string>& requests, int clients, double seconds);

void PrintLoad(const char* what, LoadResult r);

uint16_t FreeLoopbackPort();

// nginx from `binary` serving `body` as /reply on a free loopback port;
// stopped by the destructor.
class Nginx {
 public:
  Nginx(const std::string& binary, const std::string& body);
  ~Nginx();
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }

 private:
  std::filesystem::path dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  bool ok_ = false;
};

}  // namespace gate::bench
