#include "testing/msg_relay/msg_relay.h"

#include <atomic>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace ostrel::msg::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr SendStatus kLive = 1;
constexpr SendStatus kQueued = 2;

struct Stock {
  std::optional<SignedPreKey> signed_key;
  std::optional<PqPreKey> last_resort;
  std::deque<OneTimePreKey> one_time;
  std::deque<PqPreKey> pq_one_time;
};

struct Session;

}  // namespace

Bytes frame_of(const Response& response) { return to_bytes(response); }

// The relay alone owns its state, and the state owns the io_context with
// every coroutine and handler waiting in it: these reach the state by a plain
// pointer, never a shared one, or the state would keep itself alive through
// its own io_context and outlive the relay with all it held. The TLS context
// comes before the io_context, so that the TLS streams of unfinished
// connections go before it.
struct MsgRelay::State {
  std::optional<asio::ssl::context> tls;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::uint16_t port = 0;

  mutable std::mutex mutex;  // guards what tests set and read
  std::optional<Bytes> first_frame;
  Script script;
  std::map<std::uint8_t, int> counts;
  std::set<Id16> acked;

  // Relay-side state, touched only on the relay's thread.
  std::map<std::string, DeviceList> accounts;
  std::map<DeviceAddress, Stock> stocks;
  std::map<DeviceAddress, std::deque<Envelope>> queues;
  std::map<DeviceAddress, std::shared_ptr<Session>> live;
  std::set<std::shared_ptr<Session>> sessions;
};

namespace {

struct Session : std::enable_shared_from_this<Session> {
  explicit Session(asio::any_io_executor ex) : out(ex, 4096) {}
  asio::experimental::channel<void(error_code, Bytes)> out;
  std::optional<DeviceAddress> device;
  Key32 nonce{};
  std::vector<Bytes> held;
  bool closing = false;

  void send(Bytes frame) { out.try_send(error_code{}, std::move(frame)); }
  void send(const Response& r) { send(to_bytes(r)); }
};

Response ok(std::uint32_t id) { return Response{resp::Ok{id}}; }
Response error(std::uint32_t id, ErrorCode code, std::string detail) {
  return Response{resp::Error{id, code, 0, std::move(detail)}};
}

const DeviceCert* cert_of(MsgRelay::State& s, const DeviceAddress& device) {
  auto it = s.accounts.find(device.handle.text());
  return it == s.accounts.end() ? nullptr : it->second.device(device.device_id);
}

void deliver(MsgRelay::State& s, Session& from, std::uint32_t id, const Envelope& envelope) {
  if (auto it = s.live.find(envelope.to); it != s.live.end()) {
    it->second->send(Response{resp::Push{envelope}});
    from.send(Response{resp::Sent{id, envelope.id, kLive}});
    return;
  }
  s.queues[envelope.to].push_back(envelope);
  from.send(Response{resp::Sent{id, envelope.id, kQueued}});
}

void handle(MsgRelay::State& s, Session& session, const std::string& domain, Request request) {
  std::uint32_t id = request.request_id;
  std::visit(
      [&](auto& body) {
        using B = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<B, req::Register>) {
          if (!body.list.verify()) return session.send(error(id, ErrorCode::BadRequest, "device list"));
          if (s.accounts.contains(body.list.handle.text())) {
            return session.send(error(id, ErrorCode::Conflict, "handle taken"));
          }
          s.accounts.emplace(body.list.handle.text(), body.list);
          session.send(ok(id));
        } else if constexpr (std::is_same_v<B, req::Authenticate>) {
          const DeviceCert* cert = cert_of(s, body.device);
          if (!cert || !verify_client_auth(cert->signing_key, domain, session.nonce, body.device, body.signature)) {
            return session.send(error(id, ErrorCode::Unauthorized, "challenge answer"));
          }
          session.device = body.device;
          s.live[body.device] = session.shared_from_this();
          session.send(ok(id));
          auto& stock = s.stocks[body.device];
          session.send(Response{resp::PreKeyStatus{static_cast<std::uint32_t>(stock.one_time.size()),
                                                   static_cast<std::uint32_t>(stock.pq_one_time.size()),
                                                   stock.signed_key.has_value()}});
          for (const auto& envelope : s.queues[body.device]) session.send(Response{resp::Push{envelope}});
        } else if constexpr (std::is_same_v<B, req::GetDeviceList>) {
          auto it = s.accounts.find(body.handle.text());
          if (it == s.accounts.end()) return session.send(error(id, ErrorCode::NotFound, "no such handle"));
          session.send(Response{resp::DeviceList{id, it->second}});
        } else if (!session.device) {
          if constexpr (!std::is_same_v<B, req::Ack>) session.send(error(id, ErrorCode::Unauthorized, "not authenticated"));
        } else if constexpr (std::is_same_v<B, req::UploadPreKeys>) {
          auto& stock = s.stocks[*session.device];
          if (body.upload.signed_pre_key) stock.signed_key = body.upload.signed_pre_key;
          if (body.upload.last_resort) stock.last_resort = body.upload.last_resort;
          for (auto& k : body.upload.one_time) stock.one_time.push_back(k);
          for (auto& k : body.upload.pq_one_time) stock.pq_one_time.push_back(k);
          session.send(ok(id));
        } else if constexpr (std::is_same_v<B, req::GetPreKeyBundle>) {
          auto it = s.stocks.find(body.device);
          if (it == s.stocks.end() || !it->second.signed_key || !it->second.last_resort) {
            return session.send(error(id, ErrorCode::NotFound, "no pre-keys"));
          }
          auto& stock = it->second;
          PreKeyBundle bundle{body.device, *stock.signed_key, *stock.last_resort, std::nullopt};
          if (!stock.pq_one_time.empty()) {
            bundle.pq_pre_key = stock.pq_one_time.front();
            stock.pq_one_time.pop_front();
          }
          if (!stock.one_time.empty()) {
            bundle.one_time = stock.one_time.front();
            stock.one_time.pop_front();
          }
          session.send(Response{resp::PreKeyBundle{id, std::move(bundle)}});
        } else if constexpr (std::is_same_v<B, req::Send>) {
          if (body.envelope.from != *session.device) return session.send(error(id, ErrorCode::Forbidden, "sender"));
          deliver(s, session, id, body.envelope);
        } else if constexpr (std::is_same_v<B, req::Ack>) {
          auto& queue = s.queues[*session.device];
          for (const auto& acked : body.ids) {
            std::erase_if(queue, [&](const Envelope& e) { return e.id == acked; });
          }
          std::lock_guard lock(s.mutex);
          s.acked.insert(body.ids.begin(), body.ids.end());
        } else if constexpr (std::is_same_v<B, req::SetFilter> || std::is_same_v<B, req::Dismiss>) {
          session.send(ok(id));
        } else {
          session.send(error(id, ErrorCode::BadRequest, "not served here"));
        }
      },
      request.body);
}

template <typename Stream>
asio::awaitable<void> writer(std::shared_ptr<Session> session, Stream& ws) {
  while (true) {
    auto [ec, frame] = co_await session->out.async_receive(kTuple);
    if (ec) break;
    if (frame.empty() && session->closing) {
      co_await ws.async_close(websocket::close_code::normal, kTuple);
      break;
    }
    auto [write_ec, n] = co_await ws.async_write(asio::buffer(frame), kTuple);
    if (write_ec) break;
  }
}

template <typename Stream>
asio::awaitable<void> serve(MsgRelay::State* s, Stream ws, std::string domain) {
  // As strict as a relay: no message or frame over 256 KiB from a client.
  ws.read_message_max(kMaxRelayMessage);
  auto [accept_ec] = co_await ws.async_accept(kTuple);
  if (accept_ec) co_return;
  ws.binary(true);
  auto ex = co_await asio::this_coro::executor;
  auto session = std::make_shared<Session>(ex);
  s->sessions.insert(session);
  for (auto& b : session->nonce) b = static_cast<std::uint8_t>(std::rand());
  std::optional<Bytes> first;
  {
    std::lock_guard lock(s->mutex);
    first = s->first_frame;
  }
  if (!first) first = to_bytes(Response{resp::Challenge{domain, session->nonce, 0}});
  if (!first->empty()) session->send(*first);
  asio::co_spawn(ex, writer(session, ws), asio::detached);
  while (true) {
    beast::flat_buffer buffer(kMaxRelayMessage);
    auto [ec, n] = co_await ws.async_read(buffer, kTuple);
    if (ec) break;
    auto data = buffer.data();
    auto* begin = static_cast<const std::uint8_t*>(data.data());
    auto request = from_bytes<Request>(ByteView(begin, data.size()));
    if (!request) continue;
    MsgRelay::Script script;
    {
      std::lock_guard lock(s->mutex);
      ++s->counts[request->tag()];
      script = s->script;
    }
    std::optional<std::vector<MsgRelay::Reply>> scripted;
    if (script) scripted = script(*request);
    if (!scripted) {
      handle(*s, *session, domain, std::move(*request));
      continue;
    }
    for (auto& reply : *scripted) {
      if (reply.close) {
        session->closing = true;
        session->send(Bytes{});
      } else if (reply.held) {
        session->held.push_back(std::move(reply.frame));
      } else {
        session->send(std::move(reply.frame));
      }
    }
  }
  session->out.close();
  if (session->device) {
    auto it = s->live.find(*session->device);
    if (it != s->live.end() && it->second == session) s->live.erase(it);
  }
  s->sessions.erase(session);
}

asio::awaitable<void> accept_loop(MsgRelay::State* s, std::string domain) {
  while (true) {
    auto [ec, socket] = co_await s->acceptor.async_accept(kTuple);
    if (ec) co_return;
    if (s->tls) {
      beast::ssl_stream<beast::tcp_stream> tls_stream(std::move(socket), *s->tls);
      auto [hs_ec] = co_await tls_stream.async_handshake(asio::ssl::stream_base::server, kTuple);
      if (hs_ec) continue;
      asio::co_spawn(s->io, serve(s, websocket::stream<beast::ssl_stream<beast::tcp_stream>>(std::move(tls_stream)), domain),
                     asio::detached);
    } else {
      asio::co_spawn(s->io, serve(s, websocket::stream<beast::tcp_stream>(std::move(socket)), domain), asio::detached);
    }
  }
}

}  // namespace

MsgRelay::MsgRelay(std::optional<RelayTls> tls) : state_(std::make_unique<State>()) {
  if (tls) {
    state_->tls.emplace(asio::ssl::context::tls_server);
    state_->tls->use_certificate_chain_file(tls->certificate_file);
    state_->tls->use_private_key_file(tls->key_file, asio::ssl::context::pem);
  }
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  state_->port = state_->acceptor.local_endpoint().port();
  asio::co_spawn(state_->io, accept_loop(state_.get(), domain()), asio::detached);
  state_->thread = std::thread([s = state_.get()] { s->io.run(); });
}

// Once the thread is gone, destroying the state destroys the io_context, and
// with it the coroutine frames of the connections still open and of the
// accept loop, and the handlers that never ran.
MsgRelay::~MsgRelay() {
  state_->io.stop();
  state_->thread.join();
}

std::string MsgRelay::url() const {
  return std::string(state_->tls ? "wss" : "ws") + "://localhost:" + std::to_string(state_->port) + "/";
}

void MsgRelay::set_first_frame(std::optional<Bytes> frame) {
  std::lock_guard lock(state_->mutex);
  state_->first_frame = std::move(frame);
}

void MsgRelay::set_script(Script script) {
  std::lock_guard lock(state_->mutex);
  state_->script = std::move(script);
}

void MsgRelay::release_held() {
  asio::post(state_->io, [s = state_.get()] {
    for (auto& session : s->sessions) {
      for (auto& frame : session->held) session->send(std::move(frame));
      session->held.clear();
    }
  });
}

void MsgRelay::go_down() {
  std::promise<void> done;
  asio::post(state_->io, [s = state_.get(), &done] {
    error_code ignored;
    s->acceptor.close(ignored);
    for (auto& session : s->sessions) {
      session->closing = true;
      session->send(Bytes{});
    }
    done.set_value();
  });
  done.get_future().wait();
}

void MsgRelay::forget_account(const std::string& handle) {
  std::promise<void> done;
  asio::post(state_->io, [s = state_.get(), &handle, &done] {
    auto of_handle = [&](const auto& entry) { return entry.first.handle.text() == handle; };
    s->accounts.erase(handle);
    std::erase_if(s->stocks, of_handle);
    std::erase_if(s->queues, of_handle);
    std::erase_if(s->live, of_handle);
    done.set_value();
  });
  done.get_future().wait();
}

void MsgRelay::push_raw(Bytes frame) {
  asio::post(state_->io, [s = state_.get(), frame = std::move(frame)] {
    for (auto& session : s->sessions) session->send(frame);
  });
}

int MsgRelay::count(std::uint8_t tag) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->counts.find(tag);
  return it == state_->counts.end() ? 0 : it->second;
}

bool MsgRelay::acked(const Id16& envelope_id) const {
  std::lock_guard lock(state_->mutex);
  return state_->acked.contains(envelope_id);
}

}  // namespace ostrel::msg::testing
