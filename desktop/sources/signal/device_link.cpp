#include "desktop/sources/signal/device_link.h"

#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <qrencode.h>

#include "core/base64.h"
#include "core/bytes.h"
#include "core/percent.h"

namespace ostrel::signal {

namespace {

constexpr int kQuietZone = 4;
constexpr int kMinimumPixels = 280;

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

std::expected<std::string, std::string> link_address(std::string_view first_line) {
  const auto refused = std::unexpected(std::string(kUnsupportedLinkText));
  if (first_line.size() > kLinkLineLimit || !valid_utf8(first_line)) return refused;
  while (!first_line.empty() && space(first_line.front())) first_line.remove_prefix(1);
  while (!first_line.empty() && space(first_line.back())) first_line.remove_suffix(1);
  constexpr std::string_view kPrefix = "sgnl://linkdevice";
  if (!first_line.starts_with(kPrefix)) return refused;
  std::string_view rest = first_line.substr(kPrefix.size());
  if (rest.starts_with('/')) rest.remove_prefix(1);
  if (!rest.starts_with('?')) return refused;
  std::string_view query = rest.substr(1);
  if (auto fragment = query.find('#'); fragment != std::string_view::npos) query = query.substr(0, fragment);
  bool uuid = false, pub_key = false;
  while (!query.empty()) {
    std::string_view pair = query.substr(0, query.find('&'));
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
    std::string name = percent::decode(pair.substr(0, pair.find('=')), percent::Plus::Space);
    uuid = uuid || name == "uuid";
    pub_key = pub_key || name == "pub_key";
  }
  if (!uuid || !pub_key) return refused;
  return std::string(first_line);
}

std::expected<std::string, std::string> qr_data_uri(std::string_view address) {
  std::string text(address);
  QRcode* code = QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M);
  wipe(text);
  if (code == nullptr) return std::unexpected(std::string("Signal QR unavailable"));
  const int modules = code->width + 2 * kQuietZone;
  const int pixel = (kMinimumPixels + modules - 1) / modules;
  const int size = modules * pixel;
  const std::string side = std::to_string(size), view = std::to_string(modules);
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"";
  svg.append(side).append("\" height=\"").append(side).append("\" viewBox=\"0 0 ").append(view).append(" ").append(view);
  svg.append("\" shape-rendering=\"crispEdges\"><rect width=\"100%\" height=\"100%\" fill=\"#fff\"/><path fill=\"#000\" d=\"");
  for (int y = 0; y < code->width; ++y) {
    for (int x = 0; x < code->width; ++x) {
      if (code->data[y * code->width + x] & 1) {
        svg.append("M").append(std::to_string(x + kQuietZone)).append(" ");
        svg.append(std::to_string(y + kQuietZone)).append("h1v1h-1z");
      }
    }
  }
  svg += "\"/></svg>";
  QRcode_free(code);
  return "data:image/svg+xml;base64," + base64::encode(svg);
}

}  // namespace ostrel::signal

namespace ostrel::signal {

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kTaken = kLinkLineLimit + 1;
constexpr char kNotLinkedText[] = "Signal was not linked. Generate a fresh code and scan it with Signal on your phone.";
constexpr char kLinkRevokedText[] = "Signal linking cancelled or Ostrel account changed";
constexpr char kExpiredText[] = "Signal linking expired. Generate a fresh code when your phone is ready.";
constexpr char kStoppedText[] = "Signal linking stopped";
constexpr char kSlotUnavailableText[] = "Signal linking unavailable";

asio::awaitable<void> pause(std::chrono::milliseconds time) {
  asio::steady_timer timer(co_await asio::this_coro::executor, time);
  co_await timer.async_wait(asio::use_awaitable);
}

// Shows the QR image in the attempt, if it is still this one and linking.
std::expected<void, std::string> show_qr(SignalState& state, const std::string& id, std::string qr) {
  std::lock_guard guard(state.link.lock);
  if (!state.link.value || state.link.value->id != id || state.link.value->status != "linking") {
    return std::unexpected(std::string("Signal linking cancelled"));
  }
  state.link.value->qr = std::move(qr);
  return {};
}

}  // namespace

json::Json link_view(const Link& link) {
  return json::Json{{"id", link.id},
                    {"status", link.status},
                    {"qr", link.qr ? json::Json(*link.qr) : json::Json(nullptr)},
                    {"error", link.error ? json::Json(*link.error) : json::Json(nullptr)}};
}

asio::awaitable<std::expected<void, std::string>> link_child(Scope scope, Pair pair, process::SpawnOptions options,
                                                             std::string id) {
  using Result = std::expected<void, std::string>;
  if (!live(scope, pair)) co_return Result(std::unexpect, kCancelledText);
  auto spawned = process::Child::spawn(options);
  if (!spawned) co_return Result(std::unexpect, kCouldNotStartText);
  process::Child child = std::move(*spawned);
  child.close_stdin();
  const auto& timings = scope.state.settings.timings;
  const auto deadline = Clock::now() + timings.link;
  auto next_check = Clock::now();

  // The first line is at most 4,096 bytes with its line feed and what
  // follows at most 4,096 more; one byte over either is taken to see it.
  process::Exchange exchange;
  exchange.output_limit = 2 * kTaken;
  std::optional<std::size_t> first;  // the first line's length once known
  std::optional<int> status;
  for (;;) {
    if (Clock::now() >= next_check) {
      if (!live(scope, pair)) co_return Result(std::unexpect, kLinkRevokedText);
      next_check = Clock::now() + timings.poll;
    }
    if (Clock::now() >= deadline) co_return Result(std::unexpect, kExpiredText);
    bool progressed = false;
    if (child.exchanging()) {
      std::size_t before = exchange.output.size();
      child.exchange(exchange, std::chrono::milliseconds(0));
      if (exchange.output_failed) co_return Result(std::unexpect, first ? kStoppedText : "Signal link could not open");
      progressed = exchange.output.size() != before;
    }
    const bool ended = !child.exchanging();
    if (!first) {
      std::string_view seen = exchange.output.text();
      std::size_t end = seen.find('\n');
      if (end == std::string_view::npos && seen.size() < kTaken && !ended) {
        if (!progressed) co_await pause(std::chrono::milliseconds(10));
        continue;
      }
      std::size_t length = std::min(end == std::string_view::npos ? seen.size() : end + 1, kTaken);
      if (length >= kTaken) co_return Result(std::unexpect, kUnsupportedLinkText);
      auto address = link_address(seen.substr(0, length));
      if (!address) co_return Result(std::unexpect, address.error());
      if (!live(scope, pair)) {
        wipe(*address);
        co_return Result(std::unexpect, kLinkRevokedText);
      }
      auto qr = qr_data_uri(*address);
      wipe(*address);
      if (!qr) co_return Result(std::unexpect, qr.error());
      if (auto shown = show_qr(scope.state, id, std::move(*qr)); !shown) co_return shown;
      first = length;
      exchange.output_limit = length + kTaken;
      continue;
    }
    if (exchange.output.size() - *first > kLinkLineLimit) co_return Result(std::unexpect, kNotLinkedText);
    if (ended) {
      auto exited = child.try_wait();
      if (!exited) co_return Result(std::unexpect, kStoppedText);
      if (*exited) {
        status = **exited;
        break;
      }
    }
    if (!progressed) co_await pause(std::chrono::milliseconds(10));
  }
  if (*status != 0) co_return Result(std::unexpect, kNotLinkedText);
  co_return Result();
}

asio::awaitable<void> link_task(Scope scope, Pair pair, process::SpawnOptions options, std::string id,
                                app::AsyncLock::Guard guard) {
  auto outcome = co_await link_child(scope, pair, std::move(options), id);
  {
    std::lock_guard slot(scope.state.link.lock);
    if (scope.state.link.value && scope.state.link.value->id == id) {
      Link& link = *scope.state.link.value;
      link.qr.reset();
      if (link.status == "linking") {
        link.status = outcome ? "linked" : "error";
        if (!outcome) link.error = outcome.error();
      }
    }
  }
  guard.release();
}

}  // namespace ostrel::signal
