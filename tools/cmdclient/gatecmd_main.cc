// gatecmd: a command-line client of gatesvc's JSON command and file server.
//
//   gatecmd [--host H] [--port P] [--pud PASSWORD] [--timeout SECONDS] COMMAND ...
//
//   put LOCAL [--name NAME | --server-name NAME] [--backup]
//       uploads LOCAL ("filename" NAME, stored under docs\ in dated folders;
//       or "filenameinserver" NAME, stored as given) and prints the stored name
//   get NAME LOCAL [--chunk BYTES]
//       downloads NAME into LOCAL and prints its size
//   reg ID [--user U] [--keepalive COUNT] [--every SECONDS]
//       registers, prints the tid, then keeps the registration alive COUNT
//       times, printing each reply
//   fetch TID NAME LOCAL
//       downloads NAME unframed through a registration
//   udu --user U --pass P [--command C] | udu --text TEXT
//       sends a "udu" text to the service core and prints the answer
//
// Arguments are UTF-8 and travel as Windows-1251; replies are printed in
// UTF-8. Exit status: 0 done, 1 failed (reason on standard error), 2 usage.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/cp1251.h"
#include "tools/cmdclient/command_client.h"

namespace {

using gate::Ansi;
using gate::Cp1251ToUtf8;

struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;  // "--name" -> value ("" for flags)

  std::optional<std::string> Get(const std::string& name) const {
    auto it = options.find(name);
    if (it == options.end()) return std::nullopt;
    return it->second;
  }
  std::string GetOr(const std::string& name, const std::string& fallback) const {
    return Get(name).value_or(fallback);
  }
};

bool IsFlag(const std::string& name) { return name == "--backup"; }

int Usage() {
  std::cerr << "usage: gatecmd [--host H] [--port P] [--pud PASSWORD] [--timeout SECONDS] COMMAND\n"
               "  put LOCAL [--name NAME | --server-name NAME] [--backup]\n"
               "  get NAME LOCAL [--chunk BYTES]\n"
               "  reg ID [--user U] [--keepalive COUNT] [--every SECONDS]\n"
               "  fetch TID NAME LOCAL\n"
               "  udu --user U --pass P [--command C] | udu --text TEXT\n";
  return 2;
}

int Failed(const gate::CommandClient& client) {
  std::cerr << "gatecmd: " << client.error() << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--", 0) == 0) {
      if (IsFlag(a)) {
        args.options[a] = "";
      } else if (i + 1 < argc) {
        args.options[a] = argv[++i];
      } else {
        return Usage();
      }
    } else {
      args.positional.push_back(a);
    }
  }
  if (args.positional.empty()) return Usage();
  const std::string command = args.positional[0];
  const std::string host = args.GetOr("--host", "127.0.0.1");
  const int port = std::atoi(args.GetOr("--port", "8300").c_str());
  const std::string pud = Ansi(args.GetOr("--pud", ""));
  const int timeout_s = std::atoi(args.GetOr("--timeout", "15").c_str());
  if (port <= 0 || port > 65535 || timeout_s <= 0) return Usage();

  gate::CommandClient client(std::chrono::seconds{timeout_s});
  if (!client.Connect(host, static_cast<uint16_t>(port))) return Failed(client);

  if (command == "put" && args.positional.size() == 2) {
    const std::string local = args.positional[1];
    gate::UploadRequest request;
    request.pud = pud;
    request.backup = args.Get("--backup").has_value();
    request.filenameinserver = Ansi(args.GetOr("--server-name", ""));
    request.filename = Ansi(args.GetOr("--name", std::filesystem::path(local).filename().string()));
    std::string stored;
    if (!client.Upload(local, request, &stored)) return Failed(client);
    std::cout << Cp1251ToUtf8(stored) << "\n";
    return 0;
  }
  if (command == "get" && args.positional.size() == 3) {
    const size_t chunk = std::strtoul(args.GetOr("--chunk", "65536").c_str(), nullptr, 10);
    if (chunk == 0 || chunk > gate::kMaxFileChunk) return Usage();
    std::string reply;
    if (!client.Download(Ansi(args.positional[1]), pud, args.positional[2], chunk, 4, &reply)) {
      return Failed(client);
    }
    std::cout << Cp1251ToUtf8(reply) << "\n";
    return 0;
  }
  if (command == "reg" && args.positional.size() == 2) {
    const std::string user = Ansi(args.GetOr("--user", ""));
    const std::string text = gate::FlatJsonText(
        {{"reg", "1"}, {"id", Ansi(args.positional[1])}, {"user", user}});
    const std::optional<std::string> tid = client.Register(text);
    if (!tid) return Failed(client);
    std::cout << *tid << std::endl;
    const int count = std::atoi(args.GetOr("--keepalive", "0").c_str());
    const double every = std::atof(args.GetOr("--every", "5").c_str());
    for (int i = 0; i < count; ++i) {
      std::this_thread::sleep_for(std::chrono::duration<double>(every));
      std::string reply;
      if (!client.KeepAlive(*tid, &reply)) return Failed(client);
      std::cout << Cp1251ToUtf8(reply) << std::endl;
    }
    return 0;
  }
  if (command == "fetch" && args.positional.size() == 4) {
    std::string reply;
    if (!client.FetchRaw(args.positional[1], Ansi(args.positional[2]), args.positional[3],
                         &reply)) {
      return Failed(client);
    }
    std::cout << Cp1251ToUtf8(reply) << "\n";
    return 0;
  }
  if (command == "udu" && args.positional.size() == 1) {
    std::string text;
    if (auto given = args.Get("--text")) {
      text = Ansi(*given);
    } else {
      text = gate::FlatJsonText({{"$c$", "udu"},
                                 {"user", Ansi(args.GetOr("--user", ""))},
                                 {"pass", Ansi(args.GetOr("--pass", ""))},
                                 {"command", Ansi(args.GetOr("--command", "getobj"))}});
    }
    std::string answer;
    if (!client.Udu(text, &answer)) return Failed(client);
    std::cout << Cp1251ToUtf8(answer) << "\n";
    return 0;
  }
  return Usage();
}
