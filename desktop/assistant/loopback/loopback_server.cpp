#include "desktop/assistant/loopback/loopback_server.h"

#include <algorithm>
#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include "desktop/assistant/loopback/connection.h"

namespace ostrel::loopback {

namespace {

using boost::beast::flat_buffer;

constexpr std::size_t kReadChunk = 4096;

// Keeps the connection for closing when the server goes; gives false when
// the server is already stopping.
bool enrol(Server::Core& core, const std::shared_ptr<Connection>& connection) {
  std::lock_guard lock(core.mutex);
  if (core.stopped) return false;
  std::erase_if(core.connections, [](const auto& held) { return held.expired(); });
  core.connections.push_back(connection);
  return true;
}

// Reads until the first bytes tell the protocol apart, then serves it.
asio::awaitable<void> serve(std::shared_ptr<Connection> connection, std::shared_ptr<Server::Core> core) {
  flat_buffer buffer;
  for (;;) {
    auto bytes = buffer.data();
    std::string_view seen(static_cast<const char*>(bytes.data()), bytes.size());
    std::size_t compared = std::min(seen.size(), kHttp2Preface.size());
    if (seen.substr(0, compared) != kHttp2Preface.substr(0, compared)) {
      co_await serve_http1(connection, core, std::move(buffer));
      co_return;
    }
    if (seen.size() >= kHttp2Preface.size()) {
      co_await serve_http2(connection, core, std::move(buffer));
      co_return;
    }
    boost::system::error_code ec;
    std::size_t n = co_await connection->socket.async_read_some(buffer.prepare(kReadChunk),
                                                                asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    buffer.commit(n);
  }
}

asio::awaitable<void> accept_loop(std::shared_ptr<Server::Core> core) {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket = co_await core->acceptor.async_accept(asio::make_strand(core->executor),
                                                              asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (!core->acceptor.is_open() || ec == asio::error::operation_aborted) co_return;
      continue;  // a connection that failed before it was accepted
    }
    auto connection = std::make_shared<Connection>(std::move(socket));
    if (!enrol(*core, connection)) co_return;
    auto executor = connection->socket.get_executor();
    asio::co_spawn(executor, serve(connection, core), [](std::exception_ptr error) {
      if (!error) return;
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        spdlog::warn("loopback connection ended: {}", e.what());
      }
    });
  }
}

}  // namespace

void Connection::close(const std::shared_ptr<Connection>& self) {
  asio::post(socket.get_executor(), [self] {
    boost::system::error_code ignored;
    self->socket.shutdown(tcp::socket::shutdown_both, ignored);
    self->socket.close(ignored);
  });
}

asio::awaitable<std::optional<Response>> answer(const Server::Core& core, const Request& request, Body& body) {
  const ServerOptions& options = core.options;
  if (!passes_gate(request, options.path, options.token)) co_return options.refusal;
  try {
    co_return co_await options.handler(request, body);
  } catch (const std::exception& e) {
    spdlog::error("loopback handler of {} failed: {}", options.path, e.what());
  }
  co_return std::nullopt;
}

std::expected<std::unique_ptr<Server>, std::string> Server::start(asio::any_io_executor executor,
                                                                  ServerOptions options) {
  std::string path = options.path;
  auto core = std::make_shared<Core>(executor, std::move(options));
  boost::system::error_code ec;
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  core->acceptor.open(endpoint.protocol(), ec);
  if (!ec) core->acceptor.bind(endpoint, ec);
  if (!ec) core->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  tcp::endpoint local;
  if (!ec) local = core->acceptor.local_endpoint(ec);
  if (ec) {
    boost::system::error_code ignored;
    core->acceptor.close(ignored);
    return std::unexpected(ec.message());
  }
  asio::co_spawn(core->strand, accept_loop(core), asio::detached);
  return std::unique_ptr<Server>(new Server(core, local.port(), std::move(path)));
}

Server::~Server() {
  std::vector<std::weak_ptr<Connection>> open;
  {
    std::lock_guard lock(core_->mutex);
    core_->stopped = true;
    open.swap(core_->connections);
  }
  asio::post(core_->strand, [core = core_] {
    boost::system::error_code ignored;
    core->acceptor.close(ignored);
  });
  for (auto& held : open) {
    if (auto connection = held.lock()) connection->close(connection);
  }
}

std::string Server::url() const { return "http://127.0.0.1:" + std::to_string(port_) + path_; }

}  // namespace ostrel::loopback
