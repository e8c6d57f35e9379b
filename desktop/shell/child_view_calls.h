// Awaiting the shell's child web view operations from a task: each helper
// starts one operation and resumes the task on its own executor once the
// shell has called back. They are plain functions (no coroutine frame of
// their own), so no argument is copied into a frame.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "desktop/app/child_web_views.h"

namespace ostrel::shared_web {

namespace asio = boost::asio;
using ViewStatus = std::expected<void, std::string>;
using CookieList = std::expected<std::vector<app::BrowserCookie>, std::string>;

// `start(done)` begins the operation; `done(result)` may be called on any
// thread, once.
template <typename R, typename Start>
asio::awaitable<R> await_shell(Start start) {
  return asio::async_initiate<const asio::use_awaitable_t<>, void(R)>(
      [start = std::move(start)](auto handler) mutable {
        using Handler = decltype(handler);
        auto held = std::make_shared<Handler>(std::move(handler));
        start([held](R result) {
          auto executor = asio::get_associated_executor(*held);
          asio::post(executor, [held, result = std::move(result)]() mutable { std::move(*held)(std::move(result)); });
        });
      },
      asio::use_awaitable);
}

}  // namespace ostrel::shared_web
