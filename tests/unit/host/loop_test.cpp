// The Linux host's event loop on pipes: which registrations a wait polls,
// what each callback is told, the order of hooks and callbacks, a stop
// before sleeping, and timers. The registry holds its registrations for
// the life of the process, so the suite registers once and each test
// points the slots at its own pipes.
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "host/linux/loop/loop.h"
#include "kit/posix/clock.h"

namespace {

struct Seen {
  std::string order;  // one letter per call: b(efore), a(fter), f/g (files), t (timer)
  short fileEvents[2];
  bool stopBefore;
  int rearm;  // how many times the timer adds itself again
};

Seen seen;
int fileSlot[2];

void file_came(short revents, void *data) {
  int which = int(reinterpret_cast<intptr_t>(data));
  seen.fileEvents[which] = revents;
  seen.order += which == 0 ? 'f' : 'g';
}

void before(unsigned, void *) {
  seen.order += 'b';
  if (seen.stopBefore) loop_stop();
}

void after(unsigned, void *) { seen.order += 'a'; }

void timer_fired(void *) {
  seen.order += 't';
  if (seen.rearm-- > 0) loop_timer_add(LOOP_OPENING, 1, timer_fired, nullptr);
}

class Loop : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // File 0 takes part in the door's wait only, file 1 in the door's and
    // a program's; the hooks run in the door's wait only.
    fileSlot[0] = loop_file_add(LOOP_DOOR, file_came, reinterpret_cast<void *>(0));
    fileSlot[1] = loop_file_add(LOOP_DOOR | LOOP_PROGRAM, file_came, reinterpret_cast<void *>(1));
    loop_hook_add(LOOP_DOOR, before, after, nullptr);
  }
  void SetUp() override {
    seen = Seen{};
    ASSERT_EQ(pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
  }
  void TearDown() override {
    loop_file_watch(fileSlot[0], -1, 0);
    loop_file_watch(fileSlot[1], -1, 0);
    for (int fd : ends)
      if (fd >= 0) close(fd);
  }
  int ends[2] = {-1, -1};
};

TEST_F(Loop, OnlyTheRegistrationsOfTheWaitUnderWayArePolled) {
  ASSERT_EQ(write(ends[1], "x", 1), 1);
  loop_file_watch(fileSlot[0], ends[0], POLLIN);
  loop_file_watch(fileSlot[1], ends[0], POLLIN);
  EXPECT_TRUE(loop_wait(LOOP_PROGRAM, 1000));
  EXPECT_EQ(seen.order, "g") << "a program's wait polls file 1 alone, without the door's hooks";
  seen = Seen{};
  EXPECT_TRUE(loop_wait(LOOP_DOOR, 1000));
  EXPECT_EQ(seen.order, "bfga") << "hooks around the callbacks, callbacks in registration order";
}

TEST_F(Loop, TwoRegistrationsOfOneDescriptorAreEachToldTheWholeAnswer) {
  int pair[2];
  ASSERT_EQ(pipe2(pair, O_NONBLOCK | O_CLOEXEC), 0);
  close(pair[0]);  // the write end now reports POLLERR besides POLLOUT
  loop_file_watch(fileSlot[0], pair[1], POLLOUT);
  loop_file_watch(fileSlot[1], pair[1], 0);
  EXPECT_TRUE(loop_wait(LOOP_DOOR, 1000));
  close(pair[1]);
  EXPECT_EQ(seen.fileEvents[0], seen.fileEvents[1]);
  EXPECT_TRUE(seen.fileEvents[1] & POLLERR) << "events 0 still hears of an error";
}

TEST_F(Loop, AHangUpComesToADescriptorWatchedForNothing) {
  loop_file_watch(fileSlot[1], ends[0], 0);
  close(ends[1]);
  ends[1] = -1;
  EXPECT_TRUE(loop_wait(LOOP_DOOR, 1000));
  EXPECT_TRUE(seen.fileEvents[1] & POLLHUP);
  EXPECT_EQ(seen.fileEvents[0], 0);
}

TEST_F(Loop, AStopBeforeSleepingEndsTheWaitAtOnceWithNoCallbacks) {
  ASSERT_EQ(write(ends[1], "x", 1), 1);
  loop_file_watch(fileSlot[0], ends[0], POLLIN);
  seen.stopBefore = true;
  long long started = kit_now_ms();
  EXPECT_FALSE(loop_wait(LOOP_DOOR, 5000));
  EXPECT_LT(kit_now_ms() - started, 1000);
  EXPECT_EQ(seen.order, "b");
  seen.stopBefore = false;
  EXPECT_TRUE(loop_wait(LOOP_DOOR, 1000)) << "the stop held for one wait only";
  EXPECT_EQ(seen.order, "bbfa");
}

TEST_F(Loop, NothingReadyMeansTheWholeTimeoutIsSlept) {
  loop_file_watch(fileSlot[0], ends[0], POLLIN);
  long long started = kit_now_ms();
  EXPECT_TRUE(loop_wait(LOOP_DOOR, 60));
  EXPECT_GE(kit_now_ms() - started, 55);
  EXPECT_EQ(seen.order, "ba");
}

TEST_F(Loop, ATimerShortensTheWaitsOfItsKindAndRunsOnceWhenDue) {
  loop_timer_add(LOOP_OPENING, 30, timer_fired, nullptr);
  long long started = kit_now_ms();
  EXPECT_TRUE(loop_wait(LOOP_DOOR, 80));  // not its kind: slept out, not run
  EXPECT_GE(kit_now_ms() - started, 75);
  EXPECT_EQ(seen.order, "ba");
  started = kit_now_ms();
  EXPECT_TRUE(loop_wait(LOOP_OPENING, 5000));
  EXPECT_LT(kit_now_ms() - started, 1000) << "already due: no sleep";
  EXPECT_EQ(seen.order, "bat");
  EXPECT_TRUE(loop_wait(LOOP_OPENING, 20));
  EXPECT_EQ(seen.order, "bat") << "a one-shot timer runs once";
}

TEST_F(Loop, ATimerMayAddItselfAgainAndACancelledOneNeverRuns) {
  seen.rearm = 2;
  loop_timer_add(LOOP_OPENING, 0, timer_fired, nullptr);
  for (int i = 0; i < 3; i++) EXPECT_TRUE(loop_wait(LOOP_OPENING, 1000));
  EXPECT_EQ(seen.order, "ttt");
  int id = loop_timer_add(LOOP_OPENING, 0, timer_fired, nullptr);
  ASSERT_GE(id, 0);
  loop_timer_cancel(id);
  EXPECT_TRUE(loop_wait(LOOP_OPENING, 20));
  EXPECT_EQ(seen.order, "ttt");
}

// A full table is a fault in the door's own registrations: it says so and
// stops there, not a descriptor left unpolled or a hook dropped.
TEST(LoopTables, AFullTableSaysSoAndAborts) {
  EXPECT_DEATH(
      {
        for (int i = 0; i <= LOOP_FILES; i++) loop_file_add(LOOP_OPENING, file_came, nullptr);
      },
      "the loop's table of descriptors is full");
  EXPECT_DEATH(
      {
        for (int i = 0; i <= LOOP_HOOKS; i++) loop_hook_add(LOOP_OPENING, before, nullptr, nullptr);
      },
      "the loop's table of hooks is full");
  EXPECT_DEATH(
      {
        for (int i = 0; i <= LOOP_TIMERS; i++) loop_timer_add(LOOP_OPENING, 1000, timer_fired, nullptr);
      },
      "the loop's table of timers is full");
}

}  // namespace
