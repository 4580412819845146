#include "gatesvc/core/headless.h"

#include <signal.h>

#include <cstdio>
#include <string>

#include "gatesvc/core/datab.h"
#include "gatesvc/core/day_change.h"
#include "gatesvc/core/service_log.h"
#include "gatesvc/core/systemd_notify.h"

namespace gate {

int RunHeadless(const std::filesystem::path& folder) {
  // Blocked before the core starts its threads, so that every thread
  // inherits the mask and only the wait below takes the signals.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // SIGHUP: "data.log" was rotated; the log opens it anew.
  sigaddset(&stop_signals, SIGHUP);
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
  // Under systemd: ready now that every port listens, and the watchdog fed
  // for as long as the core answers.
  SystemdNotifier notifier(
      [&core](std::chrono::milliseconds limit) { return core.CheckAlive(limit); },
      [&log](std::string_view text) { log.WriteUtf8(text); });
  notifier.Ready();
  // The window's one-second timer has no window here: the same check of the
  // date runs between the waits for a stop signal, so that the day files of
  // a new date are loaded within a second of midnight.
  DayChangeWatch day_watch(NowLocal());
  int signal_number = 0;
  for (;;) {
    const timespec second{1, 0};
    signal_number = sigtimedwait(&stop_signals, nullptr, &second);
    if (signal_number == SIGHUP) {
      log.Reopen();
      continue;
    }
    if (signal_number > 0) break;
    if (day_watch.Check(NowLocal())) core.ReloadDayFiles();
  }
  log.WriteUtf8(std::string("stopping on ") + (signal_number == SIGINT ? "SIGINT" : "SIGTERM"));
  notifier.Stopping();
  core.Stop();
  return 0;
}

}  // namespace gate
