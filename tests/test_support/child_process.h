#pragma once

// A program of ours (gatesvc, stationsim, a tool) started as a child process
// by a process test or a benchmark: in a working folder, with its standard
// output and error in files there (or standard error on a descriptor the test
// holds), its standard input from a pipe the test writes lines to, ended with
// SIGTERM (then SIGKILL) when the test is done with it.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace gate::testing {

struct ChildOptions {
  // The working folder; the output files are made there.
  std::filesystem::path folder{};
  // Standard output and error; the same name puts both in one file.
  std::string stdout_file = "stdout.txt";
  std::string stderr_file = "stderr.txt";
  // When not -1, standard error is this descriptor instead of the file.
  int stderr_fd = -1;
  // Starts it with no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM.
  bool without_display = false;
  // "NAME=value" entries added to the environment.
  std::vector<std::string> extra_env{};
  // Standard input from a pipe (`SendLine`); otherwise the test's own.
  bool stdin_pipe = false;
};

class ChildProcess {
 public:
  ChildProcess(const std::string& program, std::vector<std::string> args, ChildOptions options)
      : options_(std::move(options)) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, options_.folder.c_str());
    int in[2] = {-1, -1};
    if (options_.stdin_pipe && ::pipe2(in, O_CLOEXEC) == 0) {
      posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    }
    const auto out = options_.folder / options_.stdout_file;
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (options_.stderr_fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, options_.stderr_fd, 2);
    } else if (options_.stderr_file == options_.stdout_file) {
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else {
      const auto err = options_.folder / options_.stderr_file;
      posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    std::vector<char*> argv;
    std::string name = program;
    argv.push_back(name.data());
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) {
      const std::string_view var(*e);
      const bool display = var.starts_with("DISPLAY=") || var.starts_with("WAYLAND_DISPLAY=") ||
                           var.starts_with("QT_QPA_PLATFORM=");
      if (!(options_.without_display && display)) env.push_back(*e);
    }
    std::vector<std::string> extra = options_.extra_env;
    for (std::string& e : extra) env.push_back(e.data());
    env.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (in[0] >= 0) ::close(in[0]);
    input_ = in[1];
  }
  // Standard output and error in one file `output` in `folder`, standard
  // input from a pipe.
  ChildProcess(const std::string& program, std::vector<std::string> args,
               const std::filesystem::path& folder, const std::string& output)
      : ChildProcess(program, std::move(args),
                     ChildOptions{.folder = folder, .stdout_file = output, .stderr_file = output,
                                  .stdin_pipe = true}) {}
  ~ChildProcess() {
    if (input_ >= 0) ::close(input_);
    Stop();
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // A line on the program's standard input (with `stdin_pipe`).
  bool SendLine(const std::string& line) {
    const std::string text = line + "\n";
    return input_ >= 0 && ::write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

  // The exit status (128 + signal for a signal) once it ended within `limit`.
  std::optional<int> WaitExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_ && pid_ > 0) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
  }
  bool running() { return pid_ > 0 && !WaitExit(std::chrono::milliseconds(0)).has_value(); }

  void Signal(int signal_number) {
    if (running()) kill(pid_, signal_number);
  }

  // SIGTERM, up to 5 s for a clean end, then SIGKILL; the exit status.
  int Stop() {
    if (pid_ <= 0) return -1;
    if (!status_) {
      kill(pid_, SIGTERM);
      if (!WaitExit(std::chrono::seconds(5))) {
        kill(pid_, SIGKILL);
        WaitExit(std::chrono::seconds(5));
      }
    }
    return status_.value_or(-1);
  }

  // Processor time used so far, in seconds.
  double CpuSeconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string line;
    std::getline(stat, line);
    // utime and stime are the 14th and 15th fields; the command name in
    // parentheses may hold spaces.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stol(field);
      if (i == 15) stime = std::stol(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

  std::string Stdout() const { return Read(options_.stdout_file); }
  std::string Stderr() const { return Read(options_.stderr_file); }
  std::string Output() const { return Stdout(); }

  // How often standard output holds `text`.
  size_t Count(const std::string& text) const {
    const std::string out = Stdout();
    size_t n = 0;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
  }

  // Waits until standard output holds `text` `times` times.
  bool WaitForOutput(const std::string& text, size_t times = 1,
                     std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Count(text) >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout, size_t times = 1) const {
    return WaitForOutput(text, times, timeout);
  }

 private:
  std::string Read(const std::string& name) const {
    std::ifstream in(options_.folder / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  const ChildOptions options_;
  pid_t pid_ = -1;
  int input_ = -1;
  std::optional<int> status_;
};

// A child process in `folder`; its standard output and error go to one file
// there.
inline std::unique_ptr<ChildProcess> StartChild(const std::string& program,
                                                std::vector<std::string> args,
                                                const std::filesystem::path& folder,
                                                const std::string& output) {
  return std::make_unique<ChildProcess>(
      program, std::move(args),
      ChildOptions{.folder = folder, .stdout_file = output, .stderr_file = output});
}

// Runs a program to its end in `folder`; its exit status, and its standard
// output in `*output`.
inline int RunProgram(const std::string& program, std::vector<std::string> args,
                      const std::filesystem::path& folder, std::string* output) {
  ChildProcess run(program, std::move(args),
                   ChildOptions{.folder = folder, .stdout_file = "run_program.out",
                                .stderr_file = "run_program.err"});
  const int status = run.WaitExit(std::chrono::minutes(5)).value_or(-1);
  *output = run.Stdout();
  return status;
}

}  // namespace gate::testing
