// What SIGINT, SIGTERM and SIGHUP leave behind: the registered files go,
// the clean-up functions run, and the process still ends by the signal.
#include "platform/Signals.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace rc {
namespace {

// Each test starts child processes and signals those, since a signal that ends its receiver would
// end the test program itself.
class SignalCleanup : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/rc-signals-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0); }
  bool Exists(const std::string& p) { return ::access(p.c_str(), F_OK) == 0; }

  std::string dir_;
};

TEST_F(SignalCleanup, RegisteredFilesGoAndTheSignalStillEndsTheProcess) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    // The forgotten file outlives each round, so both paths are cleared before the next child
    // starts.
    const std::string held = dir_ + "/held", forgotten = dir_ + "/forgotten";
    ::unlink(held.c_str());
    ::unlink(forgotten.c_str());
    test::ChildProcess child({RC_SIGNAL_CHILD, "files", "+" + held, "-" + forgotten});
    // The signal may go out only after this line; sent earlier, it could arrive before the child
    // has registered anything.
    ASSERT_EQ(child.ReadLine(), "ready");
    ASSERT_TRUE(Exists(held));
    ASSERT_EQ(::kill(child.Pid(), sig), 0);
    EXPECT_EQ(child.ReadAll(), "cleanup\n");
    const int st = child.Wait();
    // True only for a death by signal; a handler that called exit would fail here, whatever its
    // status.
    ASSERT_TRUE(WIFSIGNALED(st)) << st;
    EXPECT_EQ(WTERMSIG(st), sig);
    EXPECT_FALSE(Exists(held));
    EXPECT_TRUE(Exists(forgotten)) << "a file forgotten again was removed";
  }
}

TEST_F(SignalCleanup, SignalIgnoredFromTheStartStaysIgnored) {
  // As under nohup: SIGHUP does nothing, SIGTERM still cleans up.
  const std::string held = dir_ + "/held";
  test::ChildOptions o;
  o.ignored = {SIGHUP};
  test::ChildProcess child({RC_SIGNAL_CHILD, "files", "+" + held}, o);
  ASSERT_EQ(child.ReadLine(), "ready");
  ASSERT_EQ(::kill(child.Pid(), SIGHUP), 0);
  ASSERT_EQ(::kill(child.Pid(), SIGTERM), 0);
  const int st = child.Wait();
  ASSERT_TRUE(WIFSIGNALED(st));
  // SIGHUP was sent first, so had it any effect, the child would have ended by that signal.
  EXPECT_EQ(WTERMSIG(st), SIGTERM);
  EXPECT_FALSE(Exists(held));
}

TEST(SignalRegistry, SlotsAreReusedAndOverlongPathsRegisterNothing) {
  // More registrations in turn than the table has slots: each one forgotten
  // frees its slot.
  for (int i = 0; i < 1000; ++i) {
    // The destructor at the end of each pass frees the slot; the file need not exist.
    RemoveOnSignal r("/nonexistent/rc-signal-" + std::to_string(i));
    ASSERT_TRUE(r.Armed()) << i;
  }
  EXPECT_FALSE(RemoveOnSignal(std::string(5000, 'a')).Armed());
  EXPECT_FALSE(RemoveOnSignal("").Armed());
  std::vector<int> tickets;
  for (int i = 0; i < 100; ++i) tickets.push_back(AddSignalCleanup([](void*) {}, nullptr));
  // Refused registrations return a negative ticket: 16 of the 100 fit, which requires that nothing
  // else in this process still holds a slot.
  EXPECT_EQ(std::count_if(tickets.begin(), tickets.end(), [](int t) { return t >= 0; }), 16);
  // The 84 refused tickets are passed too, so removing a negative one must do no harm.
  for (int t : tickets) RemoveSignalCleanup(t);
  const int again = AddSignalCleanup([](void*) {}, nullptr);
  EXPECT_GE(again, 0);
  RemoveSignalCleanup(again);
}

}  // namespace
}  // namespace rc
