// Cleartext HTTP/2 on a loopback connection (prior knowledge), framed by
// nghttp2. Each request stream gets its own handler task on the
// connection's strand, so streams are answered concurrently while the
// session itself is only touched from that strand. A stream's body is
// gathered as its DATA frames arrive, up to the server's byte limit; the
// handler waits for the end of the stream within the deadline.
#include <nghttp2/nghttp2.h>

#include <charconv>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "desktop/assistant/loopback/connection.h"

namespace ostrel::loopback {

namespace {

namespace beast = boost::beast;

constexpr std::size_t kReadChunk = 16384;
constexpr std::uint32_t kMaxConcurrentStreams = 100;

class Session;

// One request stream: its head, its body as it arrives, and the answer
// while nghttp2 sends it.
class Stream final : public Body {
 public:
  Stream(std::int32_t id, BodyLimits limits, asio::any_io_executor executor)
      : id(id), limits_(limits), executor_(executor) {}

  asio::awaitable<std::expected<std::string, BodyError>> read() override;

  // From the session's callbacks.
  void add(const std::uint8_t* data, std::size_t size) {
    if (overflow_ || body_.size() + size > limits_.max_bytes) {
      overflow_ = true;
      body_.clear();
    } else {
      body_.append(reinterpret_cast<const char*>(data), size);
    }
    wake();
  }
  void end() {
    ended_ = true;
    wake();
  }
  void close() {
    closed = true;
    wake();
  }

  const std::int32_t id;
  Request request;
  std::optional<std::size_t> stated_length;
  bool closed = false;  // nghttp2 is done with the stream
  std::string answer;   // the answer's body while it is sent
  std::size_t answer_sent = 0;

 private:
  void wake() {
    if (waiter_ != nullptr) waiter_->cancel();
  }

  BodyLimits limits_;
  asio::any_io_executor executor_;
  std::string body_;
  bool ended_ = false;
  bool overflow_ = false;
  bool asked_ = false;
  asio::steady_timer* waiter_ = nullptr;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<Connection> connection, std::shared_ptr<Server::Core> core)
      : connection_(std::move(connection)), core_(std::move(core)) {}
  ~Session() {
    if (session_ != nullptr) nghttp2_session_del(session_);
  }

  asio::awaitable<void> run(beast::flat_buffer buffer);

 private:
  bool open();
  bool receive(const void* data, std::size_t size);
  void flush();
  static asio::awaitable<void> write_out(std::shared_ptr<Session> self);
  static asio::awaitable<void> serve_stream(std::shared_ptr<Session> self, std::shared_ptr<Stream> stream);
  void submit(Stream& stream, const Response& response);
  void reset(std::int32_t id);

  Stream* find(std::int32_t id) {
    auto found = streams_.find(id);
    return found == streams_.end() ? nullptr : found->second.get();
  }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* self);
  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t name_size,
                       const std::uint8_t* value, std::size_t value_size, std::uint8_t flags, void* self);
  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* self);
  static int on_data_chunk(nghttp2_session*, std::uint8_t flags, std::int32_t id, const std::uint8_t* data,
                           std::size_t size, void* self);
  static int on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t error, void* self);
  static ssize_t read_answer(nghttp2_session*, std::int32_t id, std::uint8_t* out, std::size_t size,
                             std::uint32_t* flags, nghttp2_data_source* source, void* self);

  std::shared_ptr<Connection> connection_;
  std::shared_ptr<Server::Core> core_;
  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, std::shared_ptr<Stream>> streams_;
  bool writing_ = false;
  bool ended_ = false;
};

asio::awaitable<std::expected<std::string, BodyError>> Stream::read() {
  if (asked_) co_return std::unexpected(BodyError::Broken);
  asked_ = true;
  if (stated_length && *stated_length > limits_.max_bytes) co_return std::unexpected(BodyError::TooLarge);
  asio::steady_timer timer(executor_);
  timer.expires_after(limits_.deadline);
  for (;;) {
    if (overflow_) co_return std::unexpected(BodyError::TooLarge);
    if (ended_) co_return std::move(body_);
    if (closed) co_return std::unexpected(BodyError::Broken);
    boost::system::error_code ec;
    waiter_ = &timer;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    waiter_ = nullptr;
    // A wait cancelled by `wake` keeps the expiry, so the deadline holds.
    if (!ec) co_return std::unexpected(BodyError::TimedOut);
  }
}

bool Session::open() {
  nghttp2_session_callbacks* callbacks = nullptr;
  if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame_recv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data_chunk);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_stream_close);
  int made = nghttp2_session_server_new(&session_, callbacks, this);
  nghttp2_session_callbacks_del(callbacks);
  if (made != 0) return false;
  nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams}};
  return nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, 1) == 0;
}

bool Session::receive(const void* data, std::size_t size) {
  ssize_t taken = nghttp2_session_mem_recv(session_, static_cast<const std::uint8_t*>(data), size);
  if (taken < 0) return false;
  flush();
  return true;
}

asio::awaitable<void> Session::run(beast::flat_buffer buffer) {
  if (!open()) co_return;
  bool alive = receive(buffer.data().data(), buffer.size());
  std::vector<char> chunk(kReadChunk);
  while (alive && (nghttp2_session_want_read(session_) || nghttp2_session_want_write(session_))) {
    boost::system::error_code ec;
    std::size_t n = co_await connection_->socket.async_read_some(asio::buffer(chunk),
                                                                 asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    alive = receive(chunk.data(), n);
  }
  ended_ = true;
  for (auto& [id, stream] : streams_) stream->close();
  streams_.clear();
  boost::system::error_code ignored;
  connection_->socket.close(ignored);
}

void Session::flush() {
  if (writing_ || ended_) return;
  writing_ = true;
  asio::co_spawn(connection_->socket.get_executor(), write_out(shared_from_this()), asio::detached);
}

asio::awaitable<void> Session::write_out(std::shared_ptr<Session> self) {
  auto& session_ = self->session_;
  auto& ended_ = self->ended_;
  auto& connection_ = self->connection_;
  for (;;) {
    std::string out;
    for (;;) {
      const std::uint8_t* data = nullptr;
      ssize_t n = nghttp2_session_mem_send(session_, &data);
      if (n < 0) {
        ended_ = true;
        break;
      }
      if (n == 0) break;
      out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    }
    if (out.empty() || ended_) break;
    boost::system::error_code ec;
    co_await asio::async_write(connection_->socket, asio::buffer(out), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      ended_ = true;
      break;
    }
  }
  self->writing_ = false;
  if (ended_ || (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_))) {
    boost::system::error_code ignored;
    connection_->socket.close(ignored);
  }
}

asio::awaitable<void> Session::serve_stream(std::shared_ptr<Session> self, std::shared_ptr<Stream> stream) {
  std::optional<Response> response = co_await answer(*self->core_, stream->request, *stream);
  if (stream->closed || self->ended_) co_return;
  if (response) {
    self->submit(*stream, *response);
  } else {
    self->reset(stream->id);
  }
  self->flush();
}

void Session::submit(Stream& stream, const Response& response) {
  stream.answer = json::dump(response.body);
  std::string status = std::to_string(response.status);
  std::string length = std::to_string(stream.answer.size());
  auto header = [](std::string_view name, std::string_view value) {
    return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                      reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                      NGHTTP2_NV_FLAG_NONE};
  };
  nghttp2_nv headers[] = {header(":status", status), header("content-type", "application/json"),
                          header("cache-control", "no-store"), header("content-length", length)};
  nghttp2_data_provider provider{};
  provider.source.ptr = &stream;
  provider.read_callback = read_answer;
  if (nghttp2_submit_response(session_, stream.id, headers, std::size(headers), &provider) != 0) reset(stream.id);
}

void Session::reset(std::int32_t id) { nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_INTERNAL_ERROR); }

int Session::on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto* self = static_cast<Session*>(user);
  if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
  std::int32_t id = frame->hd.stream_id;
  self->streams_[id] = std::make_shared<Stream>(id, self->core_->options.body, self->connection_->socket.get_executor());
  return 0;
}

int Session::on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name_bytes,
                       std::size_t name_size, const std::uint8_t* value_bytes, std::size_t value_size, std::uint8_t,
                       void* user) {
  auto* self = static_cast<Session*>(user);
  if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
  Stream* stream = self->find(frame->hd.stream_id);
  if (stream == nullptr) return 0;
  std::string_view name(reinterpret_cast<const char*>(name_bytes), name_size);
  std::string_view value(reinterpret_cast<const char*>(value_bytes), value_size);
  Request& request = stream->request;
  if (name == ":method") {
    request.method = value;
  } else if (name == ":path") {
    request.target = value;
  } else if (name == "authorization" && !request.authorization) {
    request.authorization = std::string(value);
  } else if (name == "content-length") {
    std::size_t length = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (error == std::errc() && end == value.data() + value.size()) stream->stated_length = length;
  }
  return 0;
}

int Session::on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto* self = static_cast<Session*>(user);
  if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
  auto found = self->streams_.find(frame->hd.stream_id);
  if (found == self->streams_.end()) return 0;
  std::shared_ptr<Stream> stream = found->second;
  bool request_head = frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST;
  if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) stream->end();
  if (request_head) {
    asio::co_spawn(self->connection_->socket.get_executor(), serve_stream(self->shared_from_this(), stream),
                   asio::detached);
  }
  return 0;
}

int Session::on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                           std::size_t size, void* user) {
  auto* self = static_cast<Session*>(user);
  if (Stream* stream = self->find(id)) stream->add(data, size);
  return 0;
}

int Session::on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t, void* user) {
  auto* self = static_cast<Session*>(user);
  auto found = self->streams_.find(id);
  if (found == self->streams_.end()) return 0;
  found->second->close();
  self->streams_.erase(found);
  return 0;
}

ssize_t Session::read_answer(nghttp2_session*, std::int32_t, std::uint8_t* out, std::size_t size,
                             std::uint32_t* flags, nghttp2_data_source* source, void*) {
  auto* stream = static_cast<Stream*>(source->ptr);
  std::size_t n = std::min(size, stream->answer.size() - stream->answer_sent);
  std::copy_n(stream->answer.data() + stream->answer_sent, n, out);
  stream->answer_sent += n;
  if (stream->answer_sent == stream->answer.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(n);
}

}  // namespace

asio::awaitable<void> serve_http2(std::shared_ptr<Connection> connection, std::shared_ptr<Server::Core> core,
                                  beast::flat_buffer buffer) {
  auto session = std::make_shared<Session>(std::move(connection), std::move(core));
  co_await session->run(std::move(buffer));
}

}  // namespace ostrel::loopback
