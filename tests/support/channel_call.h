// Tests only: runs code on a channel's thread and waits for it, to set up an engine or
// read what no event carries. Product code never waits for a channel (app/channel.h);
// it gives commands and listens to events.
#pragma once

#include "app/channel.h"

#include <future>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace lathmere::test {

// Runs fn on the channel's thread after everything queued before it and returns what fn
// returned. Throws when the channel is shut down (fn did not run). Never call it on the
// channel's thread, nor while the channel waits for this thread (a Prompter question).
template <typename F>
auto call(Channel& channel, F fn) -> decltype(fn(std::declval<ChannelEngine&>())) {
  using R = decltype(fn(std::declval<ChannelEngine&>()));
  auto done = std::make_shared<std::promise<R>>();
  std::future<R> result = done->get_future();
  const bool queued = channel.post([done, fn = std::move(fn)](ChannelEngine& e) mutable {
    if constexpr (std::is_void_v<R>) {
      fn(e);
      done->set_value();
    } else {
      done->set_value(fn(e));
    }
  });
  done.reset();  // the job holds the promise alone: dropped unrun, it breaks it
  if (!queued) throw std::runtime_error("the channel is shut down");
  return result.get();  // throws std::future_error when the job was dropped
}

}  // namespace lathmere::test
