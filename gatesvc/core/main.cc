// gatesvc: the data gateway beside the monitoring station. With a display it
// runs in its main window; with --headless, or when no display is available,
// it runs without one and stops on SIGINT or SIGTERM.

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "gatesvc/core/headless.h"
#include "version.h"

#ifdef GATE_WITH_WINDOW
#include <QApplication>
#include <QTimer>

#include "gatesvc/core/datab.h"
#include "gatesvc/core/service_log.h"
#include "gatesvc/window/main_window.h"
#endif

namespace {

constexpr char kUsage[] =
    "Usage: gatesvc [--headless] [--folder DIR]\n"
    "\n"
    "Serves the monitoring station's data to technicians and cabinet users.\n"
    "Reads gatesvc.ini from its working folder and writes data.log and\n"
    "temp/ there.\n"
    "\n"
    "  --folder DIR the working folder (default: the current directory)\n"
    "  --headless   run without the main window; stop with SIGINT or SIGTERM\n"
    "               (chosen by itself when no display is available)\n"
    "  --help       show this text\n"
    "  --version    show the program's version\n";

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

#ifdef GATE_WITH_WINDOW
// Set by SIGHUP ("data.log" was rotated); the window's process opens the log
// anew within a second.
std::atomic<bool> log_rotated{false};

int RunWindowed(int argc, char** argv, const std::filesystem::path& folder) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("gatesvc"));
  gate::ServiceLog log(folder / gate::kServiceLogFile, /*echo_to_stderr=*/true);
  signal(SIGHUP, [](int) { log_rotated.store(true); });
  QTimer rotation;
  QObject::connect(&rotation, &QTimer::timeout, [&log] {
    if (log_rotated.exchange(false)) log.Reopen();
  });
  rotation.start(1000);
  gate::DatabOptions options;
  options.folder = folder;
  gate::TForm1 window(std::make_unique<gate::datab>(options, &log));
  window.show();
  return app.exec();
}
#endif

}  // namespace

int main(int argc, char** argv) {
  bool headless = false;
  std::optional<std::string> folder_option;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("gatesvc %s\n", gate::kVersionText);
      return 0;
    }
    if (std::strcmp(argv[i], "--headless") == 0) {
      headless = true;
      continue;
    }
    if (std::strcmp(argv[i], "--folder") == 0 && i + 1 < argc) {
      folder_option = argv[++i];
      continue;
    }
    if (std::strncmp(argv[i], "--folder=", 9) == 0) {
      folder_option = argv[i] + 9;
      continue;
    }
    std::fprintf(stderr, "gatesvc: unknown option %s\n\n%s", argv[i], kUsage);
    return 2;
  }
  // A peer that goes away must not end the service; sockets report it.
  signal(SIGPIPE, SIG_IGN);

  // The working folder is made absolute once, so that nothing later depends
  // on the process's current directory.
  std::error_code ec;
  std::filesystem::path folder;
  if (folder_option) {
    if (folder_option->empty()) {
      std::fprintf(stderr, "gatesvc: --folder needs a folder\n\n%s", kUsage);
      return 2;
    }
    folder = std::filesystem::absolute(*folder_option, ec);
    if (!ec && !std::filesystem::is_directory(folder, ec)) {
      std::fprintf(stderr, "gatesvc: the working folder %s is not a folder\n",
                   folder.string().c_str());
      return 1;
    }
  } else {
    folder = std::filesystem::current_path(ec);
  }
  if (ec) {
    std::fprintf(stderr, "gatesvc: no working folder: %s\n", ec.message().c_str());
    return 1;
  }
#ifdef GATE_WITH_WINDOW
  if (!headless && HasDisplay()) return RunWindowed(argc, argv, folder);
#else
  (void)HasDisplay;
  (void)headless;
#endif
  return gate::RunHeadless(folder);
}
