#include "msg/chat/conn.h"

#include <map>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "core/web_address.h"

namespace ostrel::msg {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kBufferBytes = 131'072;
constexpr std::chrono::milliseconds kCloseWait{2'000};
const std::string kClosed = "closed";
// Marks the end of the push queue once the reader has stopped.
const error_code kPushesEnded = asio::error::eof;

using Executor = asio::any_io_executor;

// The socket under the connection, plain or TLS.
class Link {
 public:
  virtual ~Link() = default;
  virtual asio::awaitable<error_code> open(const std::string& host, const std::string& port,
                                           const std::string& target) = 0;
  // The next message: its bytes and whether it was binary.
  virtual asio::awaitable<std::tuple<error_code, Bytes, bool>> read() = 0;
  virtual asio::awaitable<error_code> write(const Bytes& bytes) = 0;
  virtual asio::awaitable<void> close() = 0;
  // Stops whatever is in flight (a time-out).
  virtual void abort() = 0;
};

template <typename Stream>
class WsLink : public Link {
 public:
  template <typename... Args>
  WsLink(Executor ex, std::chrono::milliseconds timeout, Args&&... args)
      : resolver_(ex), ws_(std::forward<Args>(args)...), timeout_(timeout) {
    read_buffer_.reserve(kBufferBytes);
  }

  asio::awaitable<error_code> open(const std::string& host, const std::string& port,
                                   const std::string& target) override {
    auto [ec, endpoints] = co_await resolver_.async_resolve(host, port, kTuple);
    if (ec) co_return ec;
    auto [connect_ec, ep] = co_await beast::get_lowest_layer(ws_).async_connect(endpoints, kTuple);
    if (connect_ec) co_return connect_ec;
    if constexpr (!std::is_same_v<Stream, websocket::stream<beast::tcp_stream>>) {
      if (!SSL_set_tlsext_host_name(ws_.next_layer().native_handle(), host.c_str())) {
        co_return error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category());
      }
      ws_.next_layer().set_verify_callback(asio::ssl::host_name_verification(host));
      auto [tls_ec] = co_await ws_.next_layer().async_handshake(asio::ssl::stream_base::client, kTuple);
      if (tls_ec) co_return tls_ec;
    }
    websocket::stream_base::timeout limits{timeout_, websocket::stream_base::none(), false};
    ws_.set_option(limits);
    ws_.read_message_max(kMaxRelayMessage);
    ws_.write_buffer_bytes(kBufferBytes);
    ws_.binary(true);
    std::string host_header = host + (port == "80" || port == "443" ? "" : ":" + port);
    auto [ws_ec] = co_await ws_.async_handshake(host_header, target, kTuple);
    co_return ws_ec;
  }

  asio::awaitable<std::tuple<error_code, Bytes, bool>> read() override {
    read_buffer_.clear();
    auto [ec, n] = co_await ws_.async_read(read_buffer_, kTuple);
    if (ec) co_return std::tuple{ec, Bytes{}, false};
    auto data = read_buffer_.data();
    auto* begin = static_cast<const std::uint8_t*>(data.data());
    Bytes message(begin, begin + data.size());
    read_buffer_.consume(data.size());
    co_return std::tuple{error_code{}, std::move(message), ws_.got_binary()};
  }

  asio::awaitable<error_code> write(const Bytes& bytes) override {
    auto [ec, n] = co_await ws_.async_write(asio::buffer(bytes), kTuple);
    co_return ec;
  }

  asio::awaitable<void> close() override {
    if (ws_.is_open()) co_await ws_.async_close(websocket::close_code::normal, kTuple);
  }

  void abort() override {
    resolver_.cancel();
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  tcp::resolver resolver_;
  Stream ws_;
  std::chrono::milliseconds timeout_;
  // One buffer for every message read, never larger than a message may be:
  // a message or frame over the limit ends the connection.
  beast::flat_buffer read_buffer_{kMaxRelayMessage};
};

using Plain = websocket::stream<beast::tcp_stream>;
using Secure = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

struct Target {
  bool secure = false;
  std::string host, port, path;
};

std::optional<Target> read_url(const std::string& url) {
  auto address = web_address::parse(url);
  if (!address || !address->host || (address->scheme != "ws" && address->scheme != "wss")) return std::nullopt;
  Target t{address->scheme == "wss", *address->host, std::to_string(*address->effective_port()),
           address->path.empty() ? "/" : address->path};
  if (address->query) t.path += "?" + *address->query;
  return t;
}

// Runs `step` with `link` aborted once `timeout` has passed; tells whether it did.
struct Watchdog {
  std::shared_ptr<asio::steady_timer> timer;
  std::shared_ptr<bool> fired = std::make_shared<bool>(false);

  Watchdog(Executor ex, std::chrono::milliseconds timeout, std::shared_ptr<Link> link)
      : timer(std::make_shared<asio::steady_timer>(ex, timeout)) {
    timer->async_wait([fired = fired, link](error_code ec) {
      if (ec) return;
      *fired = true;
      link->abort();
    });
  }
  ~Watchdog() { timer->cancel(); }
};

}  // namespace

using Slot = asio::experimental::channel<void(error_code, Response)>;

struct RelayConn::Shared {
  explicit Shared(Executor ex, std::shared_ptr<Link> link)
      : link(std::move(link)), writer_queue(ex, kWriterQueue), pushes(ex, kPushQueue) {}

  std::shared_ptr<Link> link;
  asio::experimental::channel<void(error_code, Bytes)> writer_queue;
  asio::experimental::channel<void(error_code, Response)> pushes;
  std::mutex mutex;  // guards `waiting`
  std::map<std::uint32_t, std::shared_ptr<Slot>> waiting;
  bool reader_stopped = false;
};

namespace {

asio::awaitable<void> writer_task(std::shared_ptr<RelayConn::Shared> shared) {
  while (true) {
    auto [ec, bytes] = co_await shared->writer_queue.async_receive(kTuple);
    if (ec) break;
    if (co_await shared->link->write(bytes)) break;
  }
  {
    // A relay that does not answer the close is cut off.
    auto executor = co_await asio::this_coro::executor;
    Watchdog watchdog(executor, kCloseWait, shared->link);
    co_await shared->link->close();
  }
  shared->link->abort();
}

asio::awaitable<void> reader_task(std::shared_ptr<RelayConn::Shared> shared) {
  while (true) {
    auto [ec, bytes, binary] = co_await shared->link->read();
    if (ec) break;
    if (!binary) continue;
    auto response = from_bytes<Response>(bytes);
    if (!response) continue;
    if (auto id = response->request_id(); id && *id != 0) {
      std::shared_ptr<Slot> slot;
      {
        std::lock_guard lock(shared->mutex);
        if (auto it = shared->waiting.find(*id); it != shared->waiting.end()) {
          slot = it->second;
          shared->waiting.erase(it);
        }
      }
      if (slot) {
        slot->try_send(error_code{}, std::move(*response));
        continue;
      }
    }
    const error_code no_error;
    auto [send_ec] = co_await shared->pushes.async_send(no_error, std::move(*response), kTuple);
    if (send_ec) break;
  }
  std::map<std::uint32_t, std::shared_ptr<Slot>> left;
  {
    std::lock_guard lock(shared->mutex);
    left.swap(shared->waiting);
    shared->reader_stopped = true;
  }
  for (auto& [id, slot] : left) slot->close();
  // The end travels behind the frames still queued, so their owner takes
  // them first; a closed queue (the connection dropped) takes nothing.
  Response end{};  // named: g++ 12 destroys a braced temporary argument twice
  co_await shared->pushes.async_send(kPushesEnded, std::move(end), kTuple);
}

}  // namespace

RelayConn::RelayConn(std::shared_ptr<Shared> shared, std::string domain, const Key32& nonce,
                     std::chrono::milliseconds timeout)
    : shared_(std::move(shared)), domain_(std::move(domain)), nonce_(nonce), reply_timeout_(timeout) {}

RelayConn::~RelayConn() {
  shared_->writer_queue.close();
  shared_->pushes.close();
}

asio::awaitable<Chat<std::unique_ptr<RelayConn>>> RelayConn::connect(std::string url, std::chrono::milliseconds timeout,
                                                                      RelayTrust trust) {
  auto ex = co_await asio::this_coro::executor;
  auto target = read_url(url);
  if (!target) co_return std::unexpected(ChatError::connection("not a ws:// or wss:// address"));

  std::shared_ptr<Link> link;
  std::shared_ptr<asio::ssl::context> tls;
  if (target->secure) {
    tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    error_code ec;
    if (trust.ca_file) tls->load_verify_file(*trust.ca_file, ec);
    else tls->set_default_verify_paths(ec);
    if (ec) co_return std::unexpected(ChatError::connection(ec.message()));
    tls->set_verify_mode(asio::ssl::verify_peer);
    struct SecureLink : WsLink<Secure> {
      SecureLink(Executor ex, std::chrono::milliseconds t, std::shared_ptr<asio::ssl::context> c)
          : WsLink<Secure>(ex, t, ex, *c), context(std::move(c)) {}
      std::shared_ptr<asio::ssl::context> context;
    };
    link = std::make_shared<SecureLink>(ex, timeout, tls);
  } else {
    link = std::make_shared<WsLink<Plain>>(ex, timeout, ex);
  }

  {
    Watchdog watchdog(ex, timeout, link);
    auto ec = co_await link->open(target->host, target->port, target->path);
    if (*watchdog.fired) co_return std::unexpected(ChatError::of(ChatErrorKind::Timeout));
    if (ec) co_return std::unexpected(ChatError::connection(ec.message()));
  }

  std::tuple<error_code, Bytes, bool> first;
  {
    Watchdog watchdog(ex, timeout, link);
    first = co_await link->read();
    if (*watchdog.fired) co_return std::unexpected(ChatError::of(ChatErrorKind::Timeout));
  }
  auto& [ec, bytes, binary] = first;
  std::optional<resp::Challenge> challenge;
  if (!ec && binary) {
    if (auto response = from_bytes<Response>(bytes)) {
      if (auto* c = std::get_if<resp::Challenge>(&response->body)) challenge = std::move(*c);
    }
  }
  if (!challenge) {
    link->abort();
    co_return std::unexpected(ChatError::protocol("expected challenge"));
  }

  auto shared = std::make_shared<Shared>(ex, link);
  asio::co_spawn(ex, writer_task(shared), asio::detached);
  asio::co_spawn(ex, reader_task(shared), asio::detached);
  co_return std::unique_ptr<RelayConn>(new RelayConn(shared, std::move(challenge->domain), challenge->nonce, timeout));
}

asio::awaitable<Chat<Response>> RelayConn::request(Request request) {
  std::uint32_t id = next_id_;
  next_id_ = id + 1 == 0 ? 1 : id + 1;
  auto ex = co_await asio::this_coro::executor;
  auto slot = std::make_shared<Slot>(ex, 1);
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->reader_stopped) co_return std::unexpected(ChatError::connection(kClosed));
    shared_->waiting[id] = slot;
  }
  request.request_id = id;
  const error_code no_error;
  auto [send_ec] = co_await shared_->writer_queue.async_send(no_error, to_bytes(request), kTuple);
  if (send_ec) {
    std::lock_guard lock(shared_->mutex);
    shared_->waiting.erase(id);
    co_return std::unexpected(ChatError::connection(kClosed));
  }
  asio::steady_timer timer(ex, reply_timeout_);
  auto [order, ec, response, timer_ec] =
      co_await asio::experimental::make_parallel_group(slot->async_receive(asio::deferred),
                                                       timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)timer_ec;
  if (order[0] == 1) {
    bool claimed = false;
    {
      std::lock_guard lock(shared_->mutex);
      claimed = shared_->waiting.erase(id) == 0;
    }
    // The reader took the reply for this request as its time ran out: it is
    // a late reply all the same, and goes where late replies go.
    std::optional<Response> late;
    if (claimed && !ec) late = std::move(response);
    if (claimed && !late) {
      slot->try_receive([&late](error_code slot_ec, Response r) {
        if (!slot_ec) late = std::move(r);
      });
    }
    if (late) (void)shared_->pushes.try_send(error_code{}, std::move(*late));
    co_return std::unexpected(ChatError::of(ChatErrorKind::Timeout));
  }
  if (ec) co_return std::unexpected(ChatError::connection(kClosed));
  co_return std::move(response);
}

asio::awaitable<Chat<void>> RelayConn::send_raw(const Request& request) {
  const error_code no_error;
  auto [ec] = co_await shared_->writer_queue.async_send(no_error, to_bytes(request), kTuple);
  if (ec) co_return std::unexpected(ChatError::connection(kClosed));
  co_return Chat<void>{};
}

asio::awaitable<std::optional<Response>> RelayConn::next_push() {
  auto [ec, response] = co_await shared_->pushes.async_receive(kTuple);
  if (ec == kPushesEnded) shared_->pushes.close();  // every later call sees the end at once
  if (ec) co_return std::nullopt;
  co_return std::move(response);
}

asio::awaitable<std::expected<Response, RelayConn::PushEnd>> RelayConn::next_push(std::chrono::milliseconds wait) {
  // The time-out cancels the receive instead of racing it: a receive that
  // already took a response completes with it.
  struct Wait {
    asio::cancellation_signal signal;
    bool over = false;
  };
  auto ex = co_await asio::this_coro::executor;
  auto state = std::make_shared<Wait>();
  asio::steady_timer timer(ex, wait);
  timer.async_wait([state](error_code ec) {
    if (!ec && !state->over) state->signal.emit(asio::cancellation_type::terminal);
  });
  auto [ec, response] =
      co_await shared_->pushes.async_receive(asio::bind_cancellation_slot(state->signal.slot(), kTuple));
  state->over = true;
  if (!ec) co_return std::move(response);
  if (ec == asio::experimental::error::channel_cancelled) co_return std::unexpected(PushEnd::Waited);
  if (ec == kPushesEnded) shared_->pushes.close();
  co_return std::unexpected(PushEnd::Ended);
}

std::optional<Response> RelayConn::try_push() {
  std::optional<Response> out;
  shared_->pushes.try_receive([&](error_code ec, Response response) {
    if (!ec) out = std::move(response);
  });
  return out;
}

}  // namespace ostrel::msg
