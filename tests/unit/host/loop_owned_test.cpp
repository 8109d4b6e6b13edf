// A loop of a tool's own, on pipes: its registrations are its own and none
// of the door's loop; descriptors named for one wait; a stop from a
// callback; a full table of the size its owner gave; a poll() that fails.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "host/linux/loop/loop.h"

namespace {

std::string order;  // one letter a call: the data's letter; 'A' the after-sleep hook
int onceFd;         // the descriptor a one-wait callback was told

void held_came(short, void *data) { order += char(reinterpret_cast<intptr_t>(data)); }

void once_came(int fd, short, void *data) {
  order += char(reinterpret_cast<intptr_t>(data));
  onceFd = fd;
}

void after(unsigned, void *) { order += 'A'; }

void *letter(char c) { return reinterpret_cast<void *>(intptr_t(c)); }

struct Pipe {
  int ends[2] = {-1, -1};
  Pipe() {
    EXPECT_EQ(pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
    EXPECT_EQ(write(ends[1], "x", 1), 1);  // readable from the start
  }
  ~Pipe() {
    for (int fd : ends) close(fd);
  }
  int in() const { return ends[0]; }
};

class OwnedLoop : public testing::Test {
 protected:
  void SetUp() override {
    order.clear();
    onceFd = -1;
  }
};

TEST_F(OwnedLoop, ItsRegistrationsAreItsOwnAndTheDoorsLoopNeverRunsThem) {
  Pipe p;
  LoopStore<2, 1, 1> mine;
  loop_file_watch(mine.loop, loop_file_add(mine.loop, LOOP_ANY, held_came, letter('m')), p.in(),
                  POLLIN);
  // The door's loop, with a slot of its own on the same readable pipe.
  static int doorSlot = loop_file_add(LOOP_FLUSH, held_came, letter('d'));
  loop_file_watch(doorSlot, p.in(), POLLIN);
  EXPECT_TRUE(loop_wait(LOOP_FLUSH, 1000));
  EXPECT_EQ(order, "d");
  EXPECT_TRUE(loop_wait(mine.loop, LOOP_ANY, 1000));
  EXPECT_EQ(order, "dm");
  loop_file_watch(doorSlot, -1, 0);
}

TEST_F(OwnedLoop, ADescriptorNamedForOneWaitIsPolledInThatWaitAloneAfterTheHeldSlots) {
  Pipe p, q;
  LoopStore<3, 1, 1> mine;
  loop_hook_add(mine.loop, LOOP_ANY, nullptr, after, nullptr);
  loop_file_watch(mine.loop, loop_file_add(mine.loop, LOOP_ANY, held_came, letter('h')), p.in(),
                  POLLIN);
  loop_file_once(mine.loop, q.in(), POLLIN, once_came, letter('o'));
  EXPECT_DEATH(loop_file_add(mine.loop, LOOP_ANY, held_came, nullptr),
               "the loop's table of descriptors held, added during a wait is full");
  EXPECT_TRUE(loop_wait(mine.loop, LOOP_ANY, 1000));
  EXPECT_EQ(order, "hoA") << "held slots first, then the wait's own, then the hooks";
  EXPECT_EQ(onceFd, q.in()) << "a one-wait callback is told its descriptor";
  order.clear();
  EXPECT_TRUE(loop_wait(mine.loop, LOOP_ANY, 1000));
  EXPECT_EQ(order, "hA") << "the one-wait descriptor is gone after its wait";
  // Three one-wait descriptors beside the held slot overfill a table of three.
  for (int i = 0; i < 2; i++) loop_file_once(mine.loop, q.in(), POLLIN, once_came, letter('o'));
  EXPECT_DEATH(loop_file_once(mine.loop, q.in(), POLLIN, once_came, letter('o')),
               "the loop's table of descriptors is full");
}

TEST_F(OwnedLoop, AStopFromACallbackEndsTheWaitThere) {
  Pipe p, q;
  LoopStore<2, 1, 1> mine;
  static Loop *stopping;
  stopping = &mine.loop;
  auto stop = [](short, void *) {
    order += 's';
    loop_stop(*stopping);
  };
  loop_hook_add(mine.loop, LOOP_ANY, nullptr, after, nullptr);
  loop_file_watch(mine.loop, loop_file_add(mine.loop, LOOP_ANY, stop, nullptr), p.in(), POLLIN);
  loop_file_watch(mine.loop, loop_file_add(mine.loop, LOOP_ANY, held_came, letter('h')), q.in(),
                  POLLIN);
  loop_timer_add(mine.loop, LOOP_ANY, 0, [](void *) { order += 't'; }, nullptr);
  EXPECT_FALSE(loop_wait(mine.loop, LOOP_ANY, 1000));
  EXPECT_EQ(order, "s") << "no callback, timer or hook after the stop";
  order.clear();
  close(p.ends[0]);
  p.ends[0] = -1;
  loop_file_watch(mine.loop, 0, -1, 0);
  EXPECT_TRUE(loop_wait(mine.loop, LOOP_ANY, 1000)) << "the stop held for one wait only";
  EXPECT_EQ(order, "htA");
}

TEST_F(OwnedLoop, AFullTableOfTheOwnersSizeSaysSoAndAborts) {
  LoopStore<2, 1, 1> mine;
  loop_file_add(mine.loop, LOOP_ANY, held_came, nullptr);
  loop_file_add(mine.loop, LOOP_ANY, held_came, nullptr);
  loop_hook_add(mine.loop, LOOP_ANY, nullptr, after, nullptr);
  EXPECT_DEATH(loop_file_add(mine.loop, LOOP_ANY, held_came, nullptr),
               "the loop's table of descriptors is full");
  EXPECT_DEATH(loop_hook_add(mine.loop, LOOP_ANY, nullptr, after, nullptr),
               "the loop's table of hooks is full");
}

// More descriptors than the process may have open make poll() fail: the
// loop says why, and no callback is told anything. Run in a child, whose
// descriptor limit is cut below what it polls.
[[noreturn]] void poll_past_the_limit() {
  static Pipe pipes[4];
  static LoopStore<8, 1, 1> mine;
  for (Pipe &p : pipes)
    for (int fd : p.ends)
      loop_file_watch(mine.loop, loop_file_add(mine.loop, LOOP_ANY, held_came, letter('h')), fd,
                      POLLIN);
  struct rlimit few = {4, 4};
  if (setrlimit(RLIMIT_NOFILE, &few) != 0) std::_Exit(3);
  loop_wait(mine.loop, LOOP_ANY, 1000);
  std::_Exit(mine.loop.failed == EINVAL && order.empty() ? 0 : 1);
}

TEST_F(OwnedLoop, AFailedPollIsKeptAndCallsBackNothing) {
  EXPECT_EXIT(poll_past_the_limit(), testing::ExitedWithCode(0), "");
}

}  // namespace
