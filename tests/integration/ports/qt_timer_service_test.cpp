// Real timers on the event loop.
#include "port_test_support.h"
#include "ports/timer_service.h"

#include <gtest/gtest.h>

namespace lathmere {
namespace {

using namespace testing_support;

// Timers are set out of delay order, and the 30 ms one is cancelled before the event loop ever
// runs.
TEST(QtTimerService, RunsOnTheLoopInOrderAndHonoursCancel) {
  QtTimerService timers;
  std::vector<int> order;
  timers.single_shot(60, [&] { order.push_back(3); });
  timers.single_shot(0, [&] { order.push_back(1); });
  const TimerId dropped = timers.single_shot(30, [&] { order.push_back(-1); });
  timers.single_shot(20, [&] { order.push_back(2); });
  EXPECT_TRUE(order.empty()) << "nothing runs inside single_shot";
  timers.cancel(dropped);
  int ticks = 0;
  TimerId rep = 0;
  // rep is captured by reference, so the callback sees the id assigned after repeating returns and
  // can cancel its own timer on the fourth tick.
  rep = timers.repeating(5, [&] {
    if (++ticks == 4) timers.cancel(rep);
  });
  const std::int64_t t0 = timers.now_ms();
  ASSERT_TRUE(wait_until([&] { return order.size() == 3; }, 5000));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  // t0 is read after the timers were set, so the bound sits a little under the last 60 ms delay.
  EXPECT_GE(timers.now_ms() - t0, 55);
  wait_until([] { return false; }, 100);
  EXPECT_EQ(ticks, 4);
}

}  // namespace
}  // namespace lathmere
