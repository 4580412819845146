#pragma once

// The service without a window, for Linux servers: the same core, the log
// also on standard error, stopped cleanly by SIGINT or SIGTERM (servers
// closed, threads joined, the table lock destroyed last); SIGHUP reopens
// "data.log" for log rotation.
// Call from main before any other thread exists: it blocks the two signals
// for the whole process and waits for them with sigwait.

#include <filesystem>

namespace gate {

// 0 after a signal, 1 when the core could not start (the reason, naming the
// port, is on standard error and in "data.log").
int RunHeadless(const std::filesystem::path& folder);

}  // namespace gate
