#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace testing_support {

// A program's command line and environment, prepared before a fork: between fork and exec
// a threaded program may only call async-signal-safe functions, so the child only calls
// exec().
class ExecArgs {
 public:
  // `program` with `args`, in the current environment changed by `env` (an empty value
  // unsets the variable).
  ExecArgs(const std::string& program, const std::vector<std::string>& args,
           const std::map<std::string, std::string>& env = {});
  ExecArgs(const ExecArgs&) = delete;
  ExecArgs& operator=(const ExecArgs&) = delete;

  // Replaces the process with the program (execve); exits with 127 when that fails.
  // Async-signal-safe.
  [[noreturn]] void exec() const;

 private:
  std::vector<std::string> argv_text_;
  std::vector<std::string> env_text_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

struct ProcessResult {
  int exit_code = -1;  // -1 when killed by a signal
  std::string out;
  std::string err;
};

// Runs `program` with `args`, feeding `input` on standard input (then closing it), with
// the current environment changed by `env` (an empty value unsets the variable), in
// `cwd` when given. Waits for it to end and collects both output streams.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env = {},
                          const std::string& input = "", const std::string& cwd = "");

// A program left running while the test talks to it (a server), its standard output and
// error read through one pipe. Stopped with SIGTERM when the object goes away.
class BackgroundProcess {
 public:
  // Starts `program` like run_process, with standard input empty.
  BackgroundProcess(const std::string& program, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env = {},
                    const std::string& cwd = "");
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // Reads output until it holds `text`, the program ends or `timeout` passes. Returns the
  // output from `text` to the end of its line, or nothing.
  std::optional<std::string> wait_for_output(const std::string& text,
                                             std::chrono::milliseconds timeout);
  // Everything read so far.
  const std::string& output() const { return output_; }
  // Waits up to `timeout` for the program to end by itself; its exit code, -1 after a
  // signal, or nothing while it still runs.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);
  // Sends SIGTERM and waits for the end.
  void stop();

 private:
  bool read_some(int timeout_ms);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::optional<int> exit_code_;
  std::string output_;
};

}  // namespace testing_support
