#include "gatesvc/core/headless.h"

#include <signal.h>

#include <cstdio>
#include <string>

#include "gatesvc/core/datab.h"
#include "gatesvc/core/service_log.h"

namespace gate {

int RunHeadless(const std::filesystem::path& folder) {
  // Blocked before the core starts its threads, so that every thread
  // inherits the mask and only sigwait below takes the signals.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  ServiceLog log(folder / kServiceLogFile, /*echo_to_stderr=*/true);
  DatabOptions options;
  options.folder = folder;
  datab core(options, &log);
  std::string error;
  if (!core.Start(&error)) {
    // The log has put the reason on standard error already.
    return 1;
  }
  int signal_number = 0;
  while (sigwait(&stop_signals, &signal_number) != 0) {
  }
  log.WriteUtf8(std::string("stopping on ") + (signal_number == SIGINT ? "SIGINT" : "SIGTERM"));
  core.Stop();
  return 0;
}

}  // namespace gate
