// A stand-in for the account service, speaking HTTP/1.1 on 127.0.0.1 on a
// free port. Tests script each route (method and path) with a handler that
// sees the whole request and gives the answer: status, headers, body and an
// optional delay before answering (a slow service). Unscripted routes answer
// 404. Every request is recorded, so tests can check what was sent.
//
// Handlers for the token and revocation endpoints and the data API are
// helpers of the test that scripts them; later tests add routes as they
// need them. Connections are kept alive, as the real service does.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/json.h"

namespace ostrel::testing {

class FakeAccountService {
 public:
  struct Request {
    std::string method;
    std::string path;   // without the query
    std::string query;  // after "?", as sent
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    std::string header(const std::string& name) const;
    // The decoded fields of a form body or of the query.
    std::map<std::string, std::string> form() const;
    std::map<std::string, std::string> query_fields() const;
  };

  struct Response {
    unsigned status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};
  };

  using Handler = std::function<Response(const Request&)>;

  // Listens on `port` of 127.0.0.1 (0: a free one); throws when it is taken.
  explicit FakeAccountService(std::uint16_t port = 0);
  ~FakeAccountService();
  FakeAccountService(const FakeAccountService&) = delete;
  FakeAccountService& operator=(const FakeAccountService&) = delete;

  // Stops listening, ends every connection and waits for the handlers that
  // still run; later requests are refused. A holder of routes whose handlers
  // reach into it calls this before it goes away. Also done on destruction.
  void stop();

  // "http://127.0.0.1:<port>": the issuer the program is pointed at.
  std::string issuer() const;
  // Gives the issuer under another name of this computer ("localhost");
  // the listener stays on 127.0.0.1. Call before serving.
  void set_host_name(std::string name) { host_name_ = std::move(name); }
  std::uint16_t port() const { return port_; }
  // The largest request body read (8 MiB unless set); a longer one is
  // answered 413 and its connection closed.
  void set_body_limit(std::size_t bytes) { body_limit_ = bytes; }

  void on(const std::string& method, const std::string& path, Handler handler);
  // Answers every request no route names (instead of 404).
  void otherwise(Handler handler);
  // Answers a route with one fixed response.
  void answer(const std::string& method, const std::string& path, Response response);

  // Whether requests are kept for `requests` (on unless set): a long-running
  // holder turns it off.
  void set_recording(bool on) { recording_ = on; }
  std::vector<Request> requests();
  std::vector<Request> requests_to(const std::string& method, const std::string& path);

  static Response json(unsigned status, const json::Json& body);
  // Serves the owner's desktop inbox ("GET /api/v1/desktop/inbox"): the feed
  // with the owner's "owner" added, as the service answers it.
  void serve_inbox(const std::string& owner, json::Json feed);
  // A token endpoint answer.
  static Response tokens(const std::string& access, const std::string& refresh, std::uint64_t expires_in,
                         const std::string& scope = "");

 private:
  void accept_loop();
  void serve(std::shared_ptr<boost::asio::ip::tcp::socket> socket);
  bool wait_or_stop(std::chrono::milliseconds delay);
  void connection_ended(std::uint64_t id);

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::string host_name_ = "127.0.0.1";
  std::atomic<std::size_t> body_limit_{8 * 1024 * 1024};
  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  Handler otherwise_;
  std::atomic<bool> recording_{true};
  std::vector<Request> requests_;
  // Each open connection with the thread serving it. A connection that ends
  // closes its socket at once and is joined at the next accept, so a service
  // that runs for days holds only the connections still open.
  struct Connection {
    std::shared_ptr<boost::asio::ip::tcp::socket> socket;
    std::thread thread;
  };
  std::map<std::uint64_t, Connection> connections_;
  std::vector<std::uint64_t> finished_;
  std::uint64_t next_connection_ = 0;
  std::thread acceptor_thread_;
};

}  // namespace ostrel::testing
