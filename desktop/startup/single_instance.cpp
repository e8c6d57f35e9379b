#include "desktop/startup/single_instance.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <spdlog/spdlog.h>

#include "desktop/app/private_folders.h"

namespace ostrel::app {

namespace fs = std::filesystem;
using local = boost::asio::local::stream_protocol;

namespace {

constexpr char kAcceptedLine[] = "ok\n";

std::expected<sockaddr_un, std::string> socket_address(const fs::path& folder) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = (folder / kHandOverSocketFile).string();
  if (path.size() >= sizeof address.sun_path) return std::unexpected(std::string("the socket path is too long"));
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

bool same_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
  return peer.uid == ::getuid();
}

// Sends the request on a connected socket and waits for the answer line.
std::expected<void, std::string> exchange(int fd, const std::string& line, std::chrono::steady_clock::time_point deadline) {
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t wrote = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("the running instance closed the connection"));
    }
    rest.remove_prefix(static_cast<std::size_t>(wrote));
  }
  std::string answer;
  char buffer[16];
  while (answer.find('\n') == std::string::npos && answer.size() < sizeof kAcceptedLine) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(std::string("the running instance did not answer"));
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return std::unexpected(std::string("the running instance closed the connection"));
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  if (answer != kAcceptedLine) return std::unexpected(std::string("the running instance refused the request"));
  return {};
}

}  // namespace

InstanceLockResult try_lock_instance(const fs::path& folder) {
  if (!make_private_folders(folder)) return {LockOutcome::Unavailable};
  int fd = ::open((folder / kInstanceLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return {LockOutcome::Unavailable};
  int taken;
  do {
    taken = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (taken != 0 && errno == EINTR);
  if (taken == 0) return {LockOutcome::Taken, fd};
  // Another process holds it, or the lock cannot be had at all: either way
  // this process is not the one instance.
  ::close(fd);
  return {LockOutcome::HeldElsewhere};
}

std::expected<void, std::string> hand_over(const fs::path& folder, const HandOver& request,
                                           std::chrono::milliseconds wait, std::chrono::milliseconds answer_wait) {
  auto address = socket_address(folder);
  if (!address) return std::unexpected(address.error());
  auto deadline = std::chrono::steady_clock::now() + wait;
  std::string line = encode_hand_over(request);
  // The running instance opens its socket just after its own start-up; a
  // start that comes in between retries until the wait is over.
  while (true) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
      // Once connected, the running instance gets its full time to answer.
      auto answer_by = std::chrono::steady_clock::now() + answer_wait;
      auto result = same_user(fd) ? exchange(fd, line, answer_by)
                                  : std::unexpected(std::string("the socket belongs to another user"));
      ::close(fd);
      return result;
    }
    ::close(fd);
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(std::string("no running instance answered"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

InstanceClaim claim_instance(const fs::path& folder, const HandOver& request,
                             const std::function<void(std::string_view)>& say, std::chrono::milliseconds wait) {
  constexpr auto kRetryEvery = std::chrono::milliseconds(100);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  bool said = false;
  for (;;) {
    auto lock = try_lock_instance(folder);
    if (lock.outcome == LockOutcome::Taken) return {InstanceClaim::Outcome::Holder, lock.fd};
    // A running instance answers once it has acted on the request, and one
    // that is ending closes the connection unanswered: either may take up to
    // the rest of the wait, and only one that never answers uses it all.
    auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
                         std::chrono::milliseconds(kHandOverWait));
    bool handed = static_cast<bool>(hand_over(folder, request, std::chrono::milliseconds(0), left));
    if (handed) return {InstanceClaim::Outcome::HandedOver};
    if (lock.outcome == LockOutcome::Unavailable) {
      spdlog::warn("the instance lock in {} cannot be had; starting without it", folder.string());
      return {InstanceClaim::Outcome::Holder};
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return {InstanceClaim::Outcome::Refused, -1, kStillRunningText};
    }
    if (!std::exchange(said, true)) say(kWaitingForEndText);
    std::this_thread::sleep_for(kRetryEvery);
  }
}

struct HandOverServer::Impl {
  Impl(Runtime& runtime, fs::path socket_path, Deliver deliver, Accepting accepting)
      : acceptor(runtime.executor()),
        path(std::move(socket_path)),
        deliver(std::move(deliver)),
        accepting(std::move(accepting)) {}
  // Its executor is one strand: the accept loop and the close when the
  // server is dropped both run there, never on two threads at once.
  local::acceptor acceptor;
  fs::path path;
  Deliver deliver;
  Accepting accepting;
};

namespace {

// A connection answered outside asio. The answer is the connection's first
// and only line, which a fresh socket's buffer always holds. Ending it shuts
// the socket down before closing it: a child started meanwhile may hold a
// copy, and the start waiting on the other end must see the end all the same.
struct Connection {
  explicit Connection(int f) : fd(f) {
    if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (fd < 0) return;
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
  int fd;
};

boost::asio::awaitable<void> serve_one(std::shared_ptr<HandOverServer::Impl> impl, local::socket socket) {
  if (!same_user(socket.native_handle())) co_return;
  boost::asio::streambuf buffer(kMaxHandOverBytes);
  boost::system::error_code ec;
  std::size_t size =
      co_await boost::asio::async_read_until(socket, buffer, '\n', boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  if (ec) co_return;
  std::string line(boost::asio::buffers_begin(buffer.data()), boost::asio::buffers_begin(buffer.data()) + size - 1);
  auto request = decode_hand_over(line);
  if (!request || !impl->accepting()) co_return;
  // The answer may come on another thread, or after the server and its
  // runtime have gone: the connection leaves asio and is answered with a
  // plain send. Its last holder closes it.
  auto connection = std::make_shared<Connection>(socket.release(ec));
  if (ec) co_return;
  impl->deliver(std::move(*request), EventAnswer([connection](bool taken) {
                  if (taken) ::send(connection->fd, kAcceptedLine, sizeof kAcceptedLine - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                }));
}

boost::asio::awaitable<void> accept_loop(std::shared_ptr<HandOverServer::Impl> impl) {
  while (impl->acceptor.is_open()) {
    boost::system::error_code ec;
    auto socket = co_await impl->acceptor.async_accept(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec) {
      if (ec == boost::asio::error::operation_aborted || !impl->acceptor.is_open()) co_return;
      continue;
    }
    boost::asio::co_spawn(impl->acceptor.get_executor(), serve_one(impl, std::move(socket)), boost::asio::detached);
  }
}

// Binds the socket, removing a leftover file that no instance answers on.
std::expected<void, std::string> bind_socket(local::acceptor& acceptor, const fs::path& path) {
  boost::system::error_code ec;
  local::endpoint endpoint(path.string());
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return std::unexpected(ec.message());
  acceptor.bind(endpoint, ec);
  if (ec == boost::asio::error::address_in_use) {
    local::socket probe(acceptor.get_executor());
    boost::system::error_code connect_error;
    probe.connect(endpoint, connect_error);
    if (!connect_error) return std::unexpected(std::string("another instance is listening"));
    std::error_code removed;
    fs::remove(path, removed);
    ec.clear();
    acceptor.bind(endpoint, ec);
  }
  if (ec) return std::unexpected(ec.message());
  ::chmod(path.c_str(), 0600);
  acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

}  // namespace

std::expected<std::unique_ptr<HandOverServer>, std::string> HandOverServer::start(const fs::path& folder,
                                                                                 Runtime& runtime, Deliver deliver,
                                                                                 Accepting accepting) {
  if (!make_private_folders(folder)) return std::unexpected(std::string("the data folder is not available"));
  auto address = socket_address(folder);
  if (!address) return std::unexpected(address.error());
  auto impl = std::make_shared<Impl>(runtime, folder / kHandOverSocketFile, std::move(deliver), std::move(accepting));
  if (auto bound = bind_socket(impl->acceptor, impl->path); !bound) return std::unexpected(bound.error());
  boost::asio::co_spawn(impl->acceptor.get_executor(), accept_loop(impl), boost::asio::detached);
  return std::unique_ptr<HandOverServer>(new HandOverServer(impl));
}

HandOverServer::~HandOverServer() {
  // The acceptor belongs to its strand; close it there, after the accept
  // loop has given the strand up.
  auto impl = impl_;
  boost::asio::post(impl->acceptor.get_executor(), [impl] {
    boost::system::error_code ec;
    impl->acceptor.close(ec);
  });
  std::error_code removed;
  fs::remove(impl_->path, removed);
}

}  // namespace ostrel::app
