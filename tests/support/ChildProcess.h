// Child processes for the tests of what a run leaves behind when a signal
// ends it: started with fork and exec, standard output on a pipe, waited
// for by id.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace rc::test {

// In a child between fork and exec: every signal back at its default and
// none blocked, whatever this process inherited (a test run in the
// background of a shell without job control has SIGINT and SIGQUIT
// ignored, under nohup SIGHUP too, and a program may start with signals
// blocked), so that the signals a test sends reach the program as they
// would from a terminal.
inline void DefaultSignalsInChild() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int s = 1; s < NSIG; ++s)
    if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

struct ChildOptions {
  std::vector<std::string> env;  // "NAME=value" added to this process's environment
  std::vector<int> ignored;      // signals ignored from the start (as nohup does)
  long fileSizeLimit = -1;       // RLIMIT_FSIZE in bytes; SIGXFSZ ends the child at the limit
};

class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const ChildOptions& o = {}) {
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) envs.push_back(*e);
    for (const std::string& e : o.env) envs.push_back(e);
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      DefaultSignalsInChild();
      for (int s : o.ignored) ::signal(s, SIG_IGN);
      const struct rlimit noCore = {0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      if (o.fileSizeLimit >= 0) {
        const struct rlimit fs = {static_cast<rlim_t>(o.fileSizeLimit), static_cast<rlim_t>(o.fileSizeLimit)};
        ::setrlimit(RLIMIT_FSIZE, &fs);
      }
      ::execve(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~ChildProcess() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    if (out_ >= 0) ::close(out_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }

  // The next line of the child's standard output (without its line end),
  // or what came before the pipe closed or 120 s went by (a guard against
  // a hang only: a loaded machine may take seconds to start a child).
  std::string ReadLine() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
      const size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      struct pollfd p = {out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[4096];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) break;
      buffer_.append(buf, static_cast<size_t>(n));
    }
    std::string rest;
    rest.swap(buffer_);
    return rest;
  }

  // Everything the child writes until it closes its output.
  std::string ReadAll() {
    std::string all;
    all.swap(buffer_);
    char buf[4096];
    for (ssize_t n; (n = ::read(out_, buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
    return all;
  }

  // The child's wait status (after it ended).
  int Wait() {
    if (status_ < 0 && pid_ > 0) {
      int st = 0;
      while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
      }
      status_ = st;
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = -1;
  std::string buffer_;
};

// The id of a process that has just ended: no process of that id runs now
// (until the system hands the id out again, which takes a full turn of the
// ids).
inline pid_t DeadProcessId() {
  const pid_t p = ::fork();
  if (p == 0) ::_exit(0);
  int st = 0;
  ::waitpid(p, &st, 0);
  return p;
}

}  // namespace rc::test
