#pragma once

// The real `gatesvc` replicating the demo station from `stationsim`, for the
// technician program's process tests: both started in a temporary folder on
// free ports; Start answers once the technician endpoint lists ivanov's
// objects. GATESVC_PATH and GATE_STATIONSIM_PATH name the programs.

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/tech_protocol.h"
#include "techpad/client/curl_http_client.h"
#include "tests/test_support/child_process.h"
#include "tests/test_support/test_support.h"

namespace gate::testing {

class DemoService {
 public:
  // False (with a test failure) when either program did not come up.
  bool Start() {
    const uint16_t station_port = FreePort();
    tech_port_ = std::to_string(FreePort());
    folder_.Write("gatesvc.ini", "[main]\r\nPortTeh=" + tech_port_ + "\r\nPortJ=" + std::to_string(FreePort()) +
                                     "\r\nPortDevice=" + std::to_string(FreePort()) +
                                     "\r\nPortCommand=" + std::to_string(FreePort()) +
                                     "\r\n[ServerHost]\r\nAddress=127.0.0.1\r\nPort=" +
                                     std::to_string(station_port) + "\r\n");
    station_ = StartChild(GATE_STATIONSIM_PATH, {"--port", std::to_string(station_port)}, folder_.path(),
                          "stationsim.out");
    if (!station_->WaitForOutput("listening on")) {
      ADD_FAILURE() << station_->Stdout();
      return false;
    }
    gatesvc_ = StartChild(GATESVC_PATH, {"--headless"}, folder_.path(), "gatesvc.out");
    if (!station_->WaitForOutput("link loaded table zadachp")) {
      ADD_FAILURE() << station_->Stdout();
      return false;
    }
    // The service answers once its HTTP server is up and the tables are in.
    std::string reply;
    for (int i = 0; i < 200; ++i) {
      if (Post(GetObjectsObslRequest({"ivanov", "1234"}), &reply) && reply.find("10001") != std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << gatesvc_->Stdout();
    return false;
  }

  // One exchange with the technician endpoint.
  bool Post(const std::string& request, std::string* reply) {
    return probe_.Post("127.0.0.1", tech_port_, request, reply);
  }

  const std::string& tech_port() const { return tech_port_; }
  ChildProcess& station() { return *station_; }
  ChildProcess& gatesvc() { return *gatesvc_; }

 private:
  TempFolder folder_;
  std::string tech_port_;
  CurlHttpClient probe_;
  std::unique_ptr<ChildProcess> station_;
  std::unique_ptr<ChildProcess> gatesvc_;
};

}  // namespace gate::testing
