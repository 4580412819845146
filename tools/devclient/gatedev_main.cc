// gatedev: a device of a technician or a cabinet user, on the command line.
// Sends one packet of the binary device protocol to a running gatesvc and
// prints the decoded answer.
//
//   gatedev [--host H] [--port 12000] [--wait SECONDS] [--times N] PHONE REQUEST
//
//   REQUEST  objects [--changes-only]   type 1: the cabinet user's objects
//            command OBJECT [HEX6]       type 2: a command (3 bytes, default
//                                        000000) for one of the user's objects
//            tech-objects                type 3: the technician's objects
//            journal OBJECT [HELD]       type 4: the object's journal since its
//                                        maintenance began, after the first HELD
//
// --times N sends the packet N times over the same connection (the second
// "objects --changes-only" of an unchanged list gets answer kind 5).
// A packet that gets no answer (an unknown phone, a technician's request from
// a cabinet user, ...) prints "no answer" after the wait.
//
// Exit status: 0 every packet answered, 1 a packet not answered, 2 usage,
// 3 no connection, 4 an answer that is no answer frame.

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gatesvc/devices/answer_frame.h"
#include "gatesvc/devices/device_request.h"
#include "gatesvc/sockets/device_packet.h"
#include "tools/devclient/answer_text.h"
#include "tools/devclient/device_client.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: gatedev [--host H] [--port N] [--wait SECONDS] [--times N] PHONE REQUEST\n"
               "  REQUEST: objects [--changes-only] | command OBJECT [HEX6] | tech-objects |\n"
               "           journal OBJECT [HELD]\n");
}

bool ParseLong(const char* text, long long min, long long max, long long* out) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || v < min || v > max) return false;
  *out = v;
  return true;
}

bool ParseCommand(const std::string& hex, std::array<uint8_t, 3>* out) {
  if (hex.size() != 6) return false;
  for (size_t i = 0; i < 3; ++i) {
    char* end = nullptr;
    const std::string two = hex.substr(2 * i, 2);
    const unsigned long v = std::strtoul(two.c_str(), &end, 16);
    if (*end != '\0') return false;
    (*out)[i] = static_cast<uint8_t>(v);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  long long port = 12000;
  long long wait_seconds = 3;
  long long times = 1;
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--host" && has_value) {
      host = argv[++i];
    } else if (arg == "--port" && has_value && ParseLong(argv[i + 1], 1, 65535, &port)) {
      ++i;
    } else if (arg == "--wait" && has_value && ParseLong(argv[i + 1], 0, 3600, &wait_seconds)) {
      ++i;
    } else if (arg == "--times" && has_value && ParseLong(argv[i + 1], 1, 1000000, &times)) {
      ++i;
    } else if (arg == "--help" || arg == "-h") {
      Usage();
      return 0;
    } else {
      words.push_back(arg);
    }
  }

  long long phone = 0;
  if (words.size() < 2 || !ParseLong(words[0].c_str(), 0, 999999999999999999LL, &phone)) {
    Usage();
    return 2;
  }
  const std::string& request = words[1];
  gate::DevicePacket packet;
  packet.sender_number = static_cast<uint64_t>(phone);
  gate::Bytes body;
  long long object = 0;
  long long held = 0;
  if (request == "objects" && words.size() <= 3 && (words.size() == 2 || words[2] == "--changes-only")) {
    packet.type = 1;
    body = gate::DeviceBodyObjects(words.size() == 3);
  } else if (request == "command" && (words.size() == 3 || words.size() == 4) &&
             ParseLong(words[2].c_str(), INT32_MIN, INT32_MAX, &object)) {
    std::array<uint8_t, 3> command{};
    if (words.size() == 4 && !ParseCommand(words[3], &command)) {
      Usage();
      return 2;
    }
    packet.type = 2;
    body = gate::DeviceBodyCommand(command, static_cast<int32_t>(object));
  } else if (request == "tech-objects" && words.size() == 2) {
    packet.type = 3;
  } else if (request == "journal" && (words.size() == 3 || words.size() == 4) &&
             ParseLong(words[2].c_str(), INT32_MIN, INT32_MAX, &object) &&
             (words.size() == 3 || ParseLong(words[3].c_str(), INT32_MIN, INT32_MAX, &held))) {
    packet.type = 4;
    body = gate::DeviceBodyJournal(static_cast<int32_t>(object), static_cast<int32_t>(held));
  } else {
    Usage();
    return 2;
  }
  packet.body = body;
  const gate::Bytes wire = gate::WriteDevicePacket(packet);

  gate::DeviceClient client;
  std::string error;
  if (!client.Connect(host, static_cast<uint16_t>(port), std::chrono::seconds(5), &error)) {
    std::fprintf(stderr, "gatedev: %s\n", error.c_str());
    return 3;
  }
  int status = 0;
  for (long long n = 1; n <= times; ++n) {
    if (times > 1) std::printf("packet %lld:\n", n);
    gate::Bytes frame;
    switch (client.Exchange(wire, std::chrono::seconds(wait_seconds), &frame)) {
      case gate::DeviceClient::Result::kFrame: {
        gate::DecodedAnswer answer;
        if (!gate::ReadAnswerFrame(frame, packet.type, &answer, &error)) {
          std::printf("an answer of %zu bytes that does not read: %s\n", frame.size(), error.c_str());
          return 4;
        }
        std::fputs(gate::DescribeAnswer(answer, packet.type).c_str(), stdout);
        break;
      }
      case gate::DeviceClient::Result::kNoAnswer:
        std::printf("no answer within %lld s\n", wait_seconds);
        status = 1;
        break;
      case gate::DeviceClient::Result::kClosed:
        std::printf("the service closed the connection\n");
        return 1;
      case gate::DeviceClient::Result::kBadFrame:
        std::printf("bytes that are no answer frame\n");
        return 4;
    }
    std::fflush(stdout);
  }
  return status;
}
