#include "testing/fake_account_service.h"

#include <cctype>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace ostrel::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::map<std::string, std::string> fields_of(std::string_view text) {
  std::map<std::string, std::string> out;
  while (!text.empty()) {
    auto amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    auto eq = pair.find('=');
    out[decode(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : decode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return out;
}

}  // namespace

std::string FakeAccountService::Request::header(const std::string& name) const {
  auto it = headers.find(lower(name));
  return it == headers.end() ? std::string() : it->second;
}

std::map<std::string, std::string> FakeAccountService::Request::form() const { return fields_of(body); }

std::map<std::string, std::string> FakeAccountService::Request::query_fields() const { return fields_of(query); }

FakeAccountService::FakeAccountService(std::uint16_t port)
    : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port)) {
  port_ = acceptor_.local_endpoint().port();
  acceptor_thread_ = std::thread([this] { accept_loop(); });
}

FakeAccountService::~FakeAccountService() { stop(); }

void FakeAccountService::stop() {
  {
    std::lock_guard guard(lock_);
    if (stopping_) return;
    stopping_ = true;
    for (auto& [id, connection] : connections_) {
      boost::system::error_code ec;
      connection.socket->shutdown(tcp::socket::shutdown_both, ec);
    }
  }
  wake_.notify_all();
  // Wake the blocking accept with a connection of our own.
  boost::system::error_code ec;
  tcp::socket wake(io_);
  wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
  acceptor_thread_.join();
  std::map<std::uint64_t, Connection> connections;
  {
    std::lock_guard guard(lock_);
    connections.swap(connections_);
  }
  for (auto& [id, connection] : connections) connection.thread.join();
}

std::string FakeAccountService::issuer() const { return "http://" + host_name_ + ":" + std::to_string(port_); }

void FakeAccountService::on(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard guard(lock_);
  routes_[{method, path}] = std::move(handler);
}

void FakeAccountService::otherwise(Handler handler) {
  std::lock_guard guard(lock_);
  otherwise_ = std::move(handler);
}

void FakeAccountService::answer(const std::string& method, const std::string& path, Response response) {
  on(method, path, [response](const Request&) { return response; });
}

std::vector<FakeAccountService::Request> FakeAccountService::requests() {
  std::lock_guard guard(lock_);
  return requests_;
}

std::vector<FakeAccountService::Request> FakeAccountService::requests_to(const std::string& method,
                                                                         const std::string& path) {
  std::vector<Request> out;
  for (auto& r : requests()) {
    if (r.method == method && r.path == path) out.push_back(std::move(r));
  }
  return out;
}

FakeAccountService::Response FakeAccountService::json(unsigned status, const json::Json& body) {
  return Response{status, json::dump(body), {{"Content-Type", "application/json"}}, {}};
}

void FakeAccountService::serve_inbox(const std::string& owner, json::Json feed) {
  feed["owner"] = owner;
  answer("GET", "/api/v1/desktop/inbox", json(200, feed));
}

FakeAccountService::Response FakeAccountService::tokens(const std::string& access, const std::string& refresh,
                                                        std::uint64_t expires_in, const std::string& scope) {
  json::Json body = {{"access_token", access}, {"refresh_token", refresh}, {"expires_in", expires_in},
                     {"token_type", "Bearer"}};
  if (!scope.empty()) body["scope"] = scope;
  return json(200, body);
}

void FakeAccountService::accept_loop() {
  for (;;) {
    auto socket = std::make_shared<tcp::socket>(io_);
    boost::system::error_code ec;
    acceptor_.accept(*socket, ec);
    std::vector<std::thread> ended;
    {
      std::lock_guard guard(lock_);
      if (stopping_) return;
      for (std::uint64_t id : finished_) {
        if (auto it = connections_.find(id); it != connections_.end()) {
          ended.push_back(std::move(it->second.thread));
          connections_.erase(it);
        }
      }
      finished_.clear();
      if (!ec) {
        const std::uint64_t id = next_connection_++;
        auto& connection = connections_[id];
        connection.socket = socket;
        connection.thread = std::thread([this, socket, id] {
          serve(socket);
          connection_ended(id);
        });
      }
    }
    for (auto& t : ended) t.join();
  }
}

void FakeAccountService::connection_ended(std::uint64_t id) {
  std::lock_guard guard(lock_);
  if (auto it = connections_.find(id); it != connections_.end()) {
    boost::system::error_code ec;
    it->second.socket->close(ec);
  }
  finished_.push_back(id);
}

bool FakeAccountService::wait_or_stop(std::chrono::milliseconds delay) {
  std::unique_lock guard(lock_);
  return !wake_.wait_for(guard, delay, [this] { return stopping_; });
}

void FakeAccountService::serve(std::shared_ptr<tcp::socket> socket) {
  boost::beast::flat_buffer buffer;
  for (;;) {
    // Bodies up to the bridges' own limits pass (Beast's default stops at 1 MiB).
    http::request_parser<http::string_body> parser;
    parser.body_limit(body_limit_.load());
    boost::system::error_code ec;
    http::read(*socket, buffer, parser, ec);
    if (ec == http::error::body_limit) {
      // Answered, not dropped, so the client learns why; the rest of the
      // body is not read, so the connection ends here.
      http::response<http::string_body> refusal{http::status::payload_too_large, 11};
      refusal.set(http::field::content_type, "application/json");
      refusal.body() = R"({"error":"payload_too_large"})";
      refusal.keep_alive(false);
      refusal.prepare_payload();
      http::write(*socket, refusal, ec);
      return;
    }
    if (ec) return;
    http::request<http::string_body> message = parser.release();

    Request request;
    request.method = std::string(message.method_string());
    std::string target(message.target());
    auto question = target.find('?');
    request.path = target.substr(0, question);
    if (question != std::string::npos) request.query = target.substr(question + 1);
    for (const auto& field : message) request.headers[lower(std::string(field.name_string()))] = std::string(field.value());
    request.body = message.body();

    Handler handler;
    {
      std::lock_guard guard(lock_);
      if (recording_) requests_.push_back(request);
      if (auto it = routes_.find({request.method, request.path}); it != routes_.end()) handler = it->second;
      else handler = otherwise_;
    }
    Response response;
    try {
      response = handler ? handler(request) : json(404, {{"error", "not_found"}});
    } catch (const std::exception&) {
      // A handler that trips over a request answers it; the service goes on.
      response = json(500, {{"error", "server_error"}});
    }
    if (response.delay.count() > 0 && !wait_or_stop(response.delay)) return;

    http::response<http::string_body> reply{static_cast<http::status>(response.status), message.version()};
    for (const auto& [name, value] : response.headers) reply.set(name, value);
    reply.body() = response.body;
    reply.keep_alive(message.keep_alive());
    reply.prepare_payload();
    http::write(*socket, reply, ec);
    if (ec || !message.keep_alive()) return;
  }
}

}  // namespace ostrel::testing
