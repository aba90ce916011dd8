// What the window leaves in the private temporary folder: a signal while it
// reads removes the package copy, and at start it removes the copies of
// runs that were killed.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "workbook/Tabulon4.h"

namespace {

class WindowLeftovers : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/rc-window-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    tmp_ = dir_ + "/tmp";
    ASSERT_EQ(::mkdir(tmp_.c_str(), 0700), 0);
    copies_ = tmp_ + "/rostercheck-" + std::to_string(::geteuid());
    ASSERT_EQ(::mkdir(copies_.c_str(), 0700), 0);
    // The window makes a Config.ini of the user at start: here, not in the home folder.
    opts_.env = {"TMPDIR=" + tmp_, "QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + dir_ + "/config"};
    ini_ = dir_ + "/Config.ini";
    std::ofstream(ini_) << "[Settings]\r\nUserNameNumber=0\r\nIdCardNumber=1\r\nMobileNumber=2\r\n";
  }
  void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0); }
  std::vector<std::string> Copies() {
    std::vector<std::string> v;
    if (DIR* d = ::opendir(copies_.c_str())) {
      while (dirent* e = ::readdir(d))
        if (std::string(e->d_name).rfind("XLS_", 0) == 0) v.push_back(e->d_name);
      ::closedir(d);
    }
    return v;
  }

  std::string dir_, tmp_, copies_, ini_;
  rc::test::ChildOptions opts_;
};

TEST_F(WindowLeftovers, SignalDuringTheReadRemovesTheCopy) {
  const std::string book = dir_ + "/roster.xlsx";
  std::ofstream(book, std::ios::binary) << std::string("PK\x03\x04", 4) << std::string(1 << 20, 'r');
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    rc::test::ChildProcess child({RC_WINDOW_SIGNAL_CHILD, ini_, book}, opts_);
    const std::string ready = child.ReadLine();
    ASSERT_EQ(ready.rfind("ready XLS_", 0), 0u) << ready;
    ASSERT_EQ(Copies().size(), 1u);
    ASSERT_EQ(::kill(child.Pid(), sig), 0);
    const int st = child.Wait();
    ASSERT_TRUE(WIFSIGNALED(st)) << st;
    EXPECT_EQ(WTERMSIG(st), sig);
    EXPECT_TRUE(Copies().empty());
  }
}

TEST_F(WindowLeftovers, StartRemovesTheCopiesOfKilledRuns) {
  const std::string left = copies_ + "/" + rc::TempFilePrefix() + "{left}-" +
                           std::to_string(rc::test::DeadProcessId()) + ".tmp";
  std::ofstream(left) << "roster";
  rc::test::ChildProcess window({std::string(RC_BINARY_DIR) + "/bin/rostercheck-gui"}, opts_);
  // Up to a bound that only guards against a hang (a loaded machine may
  // take seconds to start the window).
  bool gone = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!gone && std::chrono::steady_clock::now() < end) {
    gone = ::access(left.c_str(), F_OK) != 0;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
  ::kill(window.Pid(), SIGTERM);
  window.Wait();
}

}  // namespace
