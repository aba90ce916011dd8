// The password prompt on a real terminal (a pseudo-terminal): echo is off
// while it waits, and on again however the program leaves it, a signal
// included.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/ChildProcess.h"

namespace {

const std::string kBin = std::string(RC_BINARY_DIR) + "/bin/rostercheck";
const std::string kRc4 = std::string(RC_FIXTURES_DIR) + "/producers/libreoffice_rc4.xls";

bool EchoOn(int fd) {
  termios t {};
  return ::tcgetattr(fd, &t) == 0 && (t.c_lflag & ECHO) != 0;
}

// The prompt is written before echo goes off: waits (up to a bound that
// only guards against a hang) until it is off; whether it is.
bool AwaitEchoOff(int fd) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (EchoOn(fd) && std::chrono::steady_clock::now() < end) ::usleep(1000);
  return !EchoOn(fd);
}

// Starts rostercheck dump of the encrypted workbook in a session of its
// own with the terminal slave as standard input, standard output to
// /dev/null and standard error to errWrite; it asks for the password there.
// The child's id, or -1 when it cannot be started.
pid_t StartDumpOnTerminal(int master, int slave, int errWrite) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    rc::test::DefaultSignalsInChild();
    ::setsid();
    ::dup2(slave, STDIN_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(errWrite, STDERR_FILENO);
    ::close(master);
    ::execl(kBin.c_str(), kBin.c_str(), "dump", kRc4.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// Reads fd until text appears in what was read or timeout; the text read.
std::string AwaitText(int fd, const std::string& text, int timeoutMs) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

TEST(PasswordPrompt, EchoComesBackWhenASignalEndsThePrompt) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_TRUE(EchoOn(slave));
    int err[2];
    ASSERT_EQ(::pipe(err), 0);
    const pid_t pid = StartDumpOnTerminal(master, slave, err[1]);
    ASSERT_GE(pid, 0);
    ::close(err[1]);
    const std::string prompt = AwaitText(err[0], "password for ", 120000);
    ASSERT_NE(prompt.find("rostercheck: password for " + kRc4 + ": "), std::string::npos) << prompt;
    // The prompt switches echo off before it reads.
    EXPECT_TRUE(AwaitEchoOff(slave));
    ASSERT_EQ(::kill(pid, sig), 0);
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(st)) << st;
    if (WIFSIGNALED(st)) {
      EXPECT_EQ(WTERMSIG(st), sig);
    }
    EXPECT_TRUE(EchoOn(slave));
    ::close(err[0]);
    ::close(master);
    ::close(slave);
  }
}

TEST(PasswordPrompt, EchoComesBackAfterTheLineAndAtEndOfInput) {
  for (const std::string& input : {std::string("wrong\n"), std::string("\x04")}) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    int err[2];
    ASSERT_EQ(::pipe(err), 0);
    const pid_t pid = StartDumpOnTerminal(master, slave, err[1]);
    ASSERT_GE(pid, 0);
    ::close(err[1]);
    AwaitText(err[0], "password for ", 120000);
    EXPECT_TRUE(AwaitEchoOff(slave));
    ASSERT_EQ(::write(master, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 2) << st;
    EXPECT_TRUE(EchoOn(slave));
    ::close(err[0]);
    ::close(master);
    ::close(slave);
  }
}

}  // namespace
