/*
 * Tests VirtualClock. Callbacks scheduled with single_shot or repeating run only inside advance or
 * run_until, in order of due time and, for equal times, in order of scheduling, with now_ms at
 * each callback's due time. Callbacks may schedule and cancel others within the same advance.
 */
#include "virtual_clock.h"
#include "ports/timer_service.h"

#include <gtest/gtest.h>

#include <vector>

namespace lathmere {
namespace {

TEST(VirtualClock, RunsDueCallbacksInTimeOrderAndOnlyWhenAdvanced) {
  VirtualClock clock;
  std::vector<std::pair<int, std::int64_t>> seen;
  clock.single_shot(30, [&] { seen.push_back({3, clock.now_ms()}); });
  clock.single_shot(10, [&] { seen.push_back({1, clock.now_ms()}); });
  clock.single_shot(10, [&] { seen.push_back({2, clock.now_ms()}); });  // same time: scheduling order
  clock.single_shot(0, [&] { seen.push_back({0, clock.now_ms()}); });
  EXPECT_TRUE(seen.empty()) << "nothing may run from inside single_shot";
  clock.advance(29);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], std::make_pair(0, std::int64_t{0}));
  EXPECT_EQ(seen[1], std::make_pair(1, std::int64_t{10}));
  EXPECT_EQ(seen[2], std::make_pair(2, std::int64_t{10}));
  EXPECT_EQ(clock.now_ms(), 29);
  clock.advance(1);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[3], std::make_pair(3, std::int64_t{30}));
}

TEST(VirtualClock, CallbacksMayScheduleAndCancelWithinOneAdvance) {
  VirtualClock clock;
  std::vector<std::int64_t> times;
  TimerId victim = clock.single_shot(15, [&] { times.push_back(-1); });
  clock.single_shot(5, [&] {
    times.push_back(clock.now_ms());
    clock.cancel(victim);
    clock.single_shot(3, [&] { times.push_back(clock.now_ms()); });
  });
  // The callback at 5 cancels the one due at 15 and schedules one 3 ms later, at 8, which still
  // runs in this advance.
  clock.advance(100);
  EXPECT_EQ(times, (std::vector<std::int64_t>{5, 8}));
}

TEST(VirtualClock, RepeatingTimerStopsWhenItCancelsItself) {
  VirtualClock clock;
  int count = 0;
  TimerId id = 0;
  // id is set before the first run, since nothing runs until advance.
  id = clock.repeating(10, [&] {
    if (++count == 3) clock.cancel(id);
  });
  clock.advance(1000);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(clock.pending(), 0);
}

TEST(VirtualClock, RunUntilStopsAtConditionOrLimit) {
  VirtualClock clock;
  bool flag = false;
  clock.single_shot(250, [&] { flag = true; });
  EXPECT_TRUE(clock.run_until([&] { return flag; }, 1000));
  EXPECT_EQ(clock.now_ms(), 250);
  // A condition that never holds moves the clock by the whole limit: 250 + 100 = 350.
  EXPECT_FALSE(clock.run_until([] { return false; }, 100));
  EXPECT_EQ(clock.now_ms(), 350);
}

}  // namespace
}  // namespace lathmere
