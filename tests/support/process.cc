/*
 * Runs other programs for tests, either to completion with all their output collected, or in the
 * background while a test reads along. Both ways build an ExecArgs before the fork, so the child
 * only rewires descriptors, changes directory and calls exec(). The parent then closes its copies
 * of the child's pipe ends, which lets end of file on the output signal that the program is done.
 * A background object marks its pid and descriptor with -1 once they are reaped or closed, so
 * waiting, stopping and destruction can follow one another.
 */
#include "support/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

ExecArgs::ExecArgs(const std::string& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env) {
  argv_text_.push_back(program);
  argv_text_.insert(argv_text_.end(), args.begin(), args.end());
  // A variable named in `env` is skipped here even when its new value is empty, which is what
  // unsets it: with {A: ""}, an inherited A=1 is dropped and the next loop adds nothing back.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry = *e;
    if (!env.contains(std::string(entry.substr(0, entry.find('='))))) {
      env_text_.emplace_back(entry);
    }
  }
  for (const auto& [name, value] : env) {
    if (!value.empty()) env_text_.push_back(name + "=" + value);
  }
  // Pointers are taken once the strings have stopped moving.
  for (std::string& a : argv_text_)
    argv_.push_back(a.data());
  // execve finds the end of both arrays by a null pointer.
  argv_.push_back(nullptr);
  for (std::string& e : env_text_)
    envp_.push_back(e.data());
  envp_.push_back(nullptr);
}

void ExecArgs::exec() const {
  // execve does not search PATH, so `program` must be a path. It returns only on failure, and
  // _exit then skips the exit handlers and stdio buffers copied from the parent.
  execve(argv_[0], argv_.data(), envp_.data());
  _exit(127);
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env, const std::string& input,
                          const std::string& cwd) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return {};
  // Without this, a program that exits before reading all its input would kill the test process;
  // now the write fails with an error instead. The setting is process-wide and outlasts this call.
  std::signal(SIGPIPE, SIG_IGN);
  const ExecArgs exec_args(program, args, env);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // The child must also drop its copy of the input's write end, or its standard input would
    // never reach end of file.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
      close(fd);
    }
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    exec_args.exec();
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  ProcessResult result;
  size_t written = 0;
  int in_fd = in_pipe[1];
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  bool out_open = true, err_open = true;
  // Both streams are polled together, so a program that fills one pipe is not stuck while the
  // parent waits on the other.
  while (out_open || err_open) {
    pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
    if (poll(fds, in_fd >= 0 ? 3 : 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
      bool& open = i == 0 ? out_open : err_open;
      // Any event counts, not just POLLIN: a hang-up is reported as POLLHUP, and the read that
      // follows returns 0 and marks the stream closed.
      if (!open || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        open = false;
      } else {
        (i == 0 ? result.out : result.err).append(buf, size_t(n));
      }
    }
    if (in_fd >= 0 && fds[2].revents != 0) {
      const ssize_t n = write(in_fd, input.data() + written, input.size() - written);
      if (n > 0) written += size_t(n);
      // A failed write only ends the feeding; output is still collected.
      if (n <= 0 || written == input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
  // Input can be left over when the program closes both outputs first. Closing before waitpid
  // gives a program still reading its end of file.
  if (in_fd >= 0) close(in_fd);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

BackgroundProcess::BackgroundProcess(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& env,
                                     const std::string& cwd) {
  int out_pipe[2];
  // On failure pid_ and out_fd_ stay -1, so the waits return nothing and stop() does nothing.
  if (pipe(out_pipe) != 0) return;
  const ExecArgs exec_args(program, args, env);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    dup2(out_pipe[1], 1);
    dup2(out_pipe[1], 2);
    close(out_pipe[0]);
    close(out_pipe[1]);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    exec_args.exec();
  }
  close(out_pipe[1]);
  pid_ = pid;
  out_fd_ = out_pipe[0];
}

BackgroundProcess::~BackgroundProcess() {
  stop();
}

bool BackgroundProcess::read_some(int timeout_ms) {
  if (out_fd_ < 0) return false;
  pollfd fd = {out_fd_, POLLIN, 0};
  const int ready = poll(&fd, 1, timeout_ms);
  // True means that trying again makes sense (data, timeout or an interrupted poll); false means
  // that the output has ended or failed.
  if (ready <= 0) return ready == 0 || errno == EINTR;
  char buf[65536];
  const ssize_t n = read(out_fd_, buf, sizeof buf);
  if (n <= 0) {
    close(out_fd_);
    out_fd_ = -1;
    return false;
  }
  output_.append(buf, size_t(n));
  return true;
}

std::optional<std::string> BackgroundProcess::wait_for_output(const std::string& text,
                                                              std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const size_t at = output_.find(text);
    if (at != std::string::npos) {
      // A match on an unfinished line is not returned yet: "port 80" followed by "80\n" gives
      // "port 8080", not "port 80".
      const size_t end = output_.find('\n', at);
      if (end != std::string::npos) return output_.substr(at, end - at);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !read_some(int(left.count()))) return std::nullopt;
  }
}

std::optional<int> BackgroundProcess::wait_for_exit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The output closes when the program ends (unless a child of it holds the pipe).
  while (out_fd_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    // The result can be ignored, because the loop tests out_fd_, which read_some sets to -1 at the
    // end. Reading also keeps the program from blocking on a full pipe.
    read_some(int(left.count()));
  }
  if (!exit_code_ && pid_ > 0) {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // A reaped pid may be reused by the system, so stop() must not signal it. Later calls return
    // the stored exit_code_.
    pid_ = -1;
  }
  return exit_code_;
}

void BackgroundProcess::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
  }
  if (out_fd_ >= 0) {
    close(out_fd_);
    out_fd_ = -1;
  }
}

}  // namespace testing_support
