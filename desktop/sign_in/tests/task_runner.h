// Runs a task on a runtime of its own and waits for its result.
#pragma once

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "desktop/app/runtime.h"

namespace ostrel::sign_in_testing {

// The failure text of a result, or "" when it succeeded.
template <typename R>
std::string error_of(const R& result) {
  if (result) return {};
  if constexpr (requires { result.error().text; }) {
    return result.error().text;
  } else {
    return std::string(result.error());
  }
}

template <typename T>
T run_task(app::Runtime& runtime, boost::asio::awaitable<T> task,
           std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto done = boost::asio::co_spawn(runtime.executor(), std::move(task), boost::asio::use_future);
  if (done.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "the task did not finish";
    std::abort();
  }
  return done.get();
}

template <typename T>
std::future<T> start_task(app::Runtime& runtime, boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(runtime.executor(), std::move(task), boost::asio::use_future);
}

}  // namespace ostrel::sign_in_testing
