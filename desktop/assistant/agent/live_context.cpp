#include "desktop/assistant/agent/live_context.h"

#include <exception>
#include <memory>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "desktop/account/transports.h"

namespace ostrel::ostrel_agent {

namespace asio = boost::asio;

namespace {

constexpr char kContextPath[] = "context";

using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, JsonResult)>;

// The abandoned side may be gone by the time the read ends; the channel,
// shared with it, is not, and a send nobody waits for is dropped.
asio::awaitable<void> deliver(asio::awaitable<JsonResult> read, std::shared_ptr<Channel> channel) {
  JsonResult result = std::unexpected(std::string(ostrel_account::kUnavailableText));
  try {
    result = co_await std::move(read);
  } catch (const std::exception&) {
    // Kept as the unavailable text: the read ended without an answer.
  }
  channel->try_send(boost::system::error_code(), std::move(result));
}

}  // namespace

JsonResult context_reply(const json::Json& read) {
  static const json::Json kNull;
  const json::Json* data = &kNull;
  if (read.is_object()) {
    if (auto found = read.find("data"); found != read.end()) data = &*found;
  }
  if (!data->is_object()) return std::unexpected(std::string(kMissingContextText));
  auto context = data->find("context");
  if (context == data->end()) return std::unexpected(std::string(kMissingContextText));
  auto member = [&read](const char* key) {
    auto found = read.find(key);
    return found == read.end() ? json::Json() : *found;
  };
  json::Json avatars;
  if (auto found = data->find("display_avatars"); found != data->end()) avatars = *found;
  json::Json reply = json::Json::object();
  reply["owner"] = member("owner");
  reply["fetchedAt"] = member("fetchedAt");
  reply["context"] = *context;
  reply["displayAvatars"] = std::move(avatars);
  return reply;
}

asio::awaitable<JsonResult> read_context(app::AppHandle app, std::optional<std::string> sections) {
  ostrel_account::ReadRequest request;
  request.path = kContextPath;
  request.sections = std::move(sections);
  auto read = co_await ostrel_account::read_api(std::move(app), std::move(request));
  if (!read) co_return std::unexpected(std::move(read.error()));
  co_return context_reply(*read);
}

asio::awaitable<JsonResult> read_context_within(app::AppHandle app, std::optional<std::string> sections,
                                                std::chrono::milliseconds limit) {
  co_return co_await abandon_after(read_context(std::move(app), std::move(sections)), limit, kContextTimedOutText);
}

asio::awaitable<JsonResult> abandon_after(asio::awaitable<JsonResult> read, std::chrono::milliseconds limit,
                                          std::string timed_out) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  auto channel = std::make_shared<Channel>(executor, 1);
  asio::co_spawn(executor, deliver(std::move(read), channel), asio::detached);
  asio::steady_timer timer(executor, limit);
  auto first = co_await (channel->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                         timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (first.index() == 0) {
    auto [error, result] = std::move(std::get<0>(first));
    if (!error) co_return std::move(result);
  }
  co_return std::unexpected(std::move(timed_out));
}

}  // namespace ostrel::ostrel_agent
