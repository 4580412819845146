#pragma once

// One HTTP exchange of the technician program with the service's technician
// endpoint: a POST of the request text to "http://" + address + ":" + port
// (no path, no query), the reply body back. Implemented over libcurl
// (curl_http_client.h) and by doubles in the tests.
// Post is called by the network thread only; Shutdown from any thread.

#include <string>

namespace gate {

class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // False when the exchange failed (no connection, a time-out, a status other
  // than 2xx, a reply above the cap, or after Shutdown); `reply` is then
  // empty.
  virtual bool Post(const std::string& address, const std::string& port, const std::string& body,
                    std::string* reply) = 0;

  // Aborts an exchange in progress within a second and fails every later
  // one. For the end of the program.
  virtual void Shutdown() = 0;
};

}  // namespace gate
