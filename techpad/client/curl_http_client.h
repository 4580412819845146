#pragma once

// The technician program's HTTP client over libcurl: a fresh connection per
// exchange, as the endpoint expects nothing else. Bounds: 5 s to connect,
// 30 s for the whole exchange, a reply of at most 16 MiB. No proxy, no
// redirects, plain HTTP only; no header besides the content length, the
// host and libcurl's "Accept" is sent (no content type, no "Expect").
// Shutdown aborts a transfer in progress through libcurl's progress
// callback, which runs at least once a second.
// Post from one thread at a time; Shutdown from any thread.

#include <atomic>
#include <cstddef>
#include <string>

#include "techpad/client/http_client.h"

namespace gate {

struct CurlHttpLimits {
  long connect_timeout_ms = 5000;
  long total_timeout_ms = 30000;
  size_t max_reply_bytes = 16u << 20;
};

class CurlHttpClient : public HttpClient {
 public:
  explicit CurlHttpClient(CurlHttpLimits limits = {});
  ~CurlHttpClient() override;

  bool Post(const std::string& address, const std::string& port, const std::string& body,
            std::string* reply) override;
  void Shutdown() override { shutdown_.store(true); }

 private:
  const CurlHttpLimits limits_;
  std::atomic<bool> shutdown_{false};
};

}  // namespace gate
