// ostrel-local-account-service: the account service stand-in as a program of
// its own, so that the desktop program can be tried on this computer without
// the outside service. Test support, never shipped.
//
//   ostrel-local-account-service --state DIR [--tool-failures N]
//
// It serves the fake OAuth server on 127.0.0.1 only, with one local test
// account, and stands in for the account web app with plain pages that say
// who is signed in. At start it prints its address, the test account's e-mail
// and its password, then runs until it is stopped.
//
// DIR (made with mode 0700) keeps state.json (mode 0600): the port, the test
// account with its password (drawn at random the first time) and what the
// service issued (registered clients, tokens not revoked), written after
// every request, so a saved sign-in keeps working across restarts. The port
// is taken again when it is free; otherwise another one is chosen.
//
// The tool endpoint (/api/mcp) answers calls of the contact tools as the
// service does, with the record made; the first N calls (--tool-failures)
// answer HTTP 503 instead. Each call is printed as one line, "tool call:
// <tool> answered <status>", so a test beside it can count what was made.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base64.h"
#include "core/crypto.h"
#include "core/json.h"
#include "testing/fake_account_service.h"
#include "testing/fake_oauth.h"

namespace {

namespace fs = std::filesystem;
using ostrel::json::Json;
using ostrel::testing::FakeAccountService;
using ostrel::testing::FakeOAuth;

constexpr char kUsage[] = "usage: ostrel-local-account-service --state DIR [--tool-failures N]\n";
constexpr char kStateFile[] = "state.json";
constexpr char kOwnerSub[] = "local-owner";
constexpr char kOwnerEmail[] = "owner@example.com";
constexpr char kOwnerUsername[] = "owner";
constexpr std::size_t kPasswordBytes = 15;  // 20 characters of base64
constexpr char kAuthCookie[] = "ostrel-auth";
// The account web app's pages that the desktop opens, by their paths.
constexpr const char* kWebPages[] = {"/home", "/inbox", "/contacts", "/calendar", "/timeline", "/integrations"};

struct State {
  std::uint16_t port = 0;
  Json service;  // the fake OAuth server's snapshot
};

std::optional<State> read_state(const fs::path& file, std::string& error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return State{};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto parsed = ostrel::json::parse_strict(text);
  if (!parsed || !parsed->is_object() || !parsed->contains("port") || !(*parsed)["port"].is_number_unsigned() ||
      (*parsed)["port"].get<std::uint64_t>() > 65535 ||
      !parsed->contains("service") || !(*parsed)["service"].is_object()) {
    error = "the state file " + file.string() + " is not one this service wrote; move it away to start afresh";
    return std::nullopt;
  }
  State state;
  state.port = static_cast<std::uint16_t>((*parsed)["port"].get<unsigned>());
  state.service = (*parsed)["service"];
  return state;
}

// Writes beside the file and renames it over, so a stop mid-write leaves the
// previous state whole.
bool write_state(const fs::path& file, const State& state) {
  std::string text = ostrel::json::dump(Json{{"port", state.port}, {"service", state.service}});
  fs::path next = file;
  next += ".next";
  int fd = ::open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  written = ::close(fd) == 0 && written;
  return written && std::rename(next.c_str(), file.c_str()) == 0;
}

std::optional<std::string> new_password() {
  auto bytes = ostrel::crypto::random_bytes(kPasswordBytes);
  if (!bytes) return std::nullopt;
  return ostrel::base64::encode_url(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

std::optional<std::string> cookie_value(const std::string& header, const std::string& name) {
  std::size_t at = 0;
  while (at < header.size()) {
    std::size_t end = header.find(';', at);
    if (end == std::string::npos) end = header.size();
    std::string pair = header.substr(at, end - at);
    pair.erase(0, pair.find_first_not_of(' '));
    if (pair.starts_with(name + "=")) return pair.substr(name.size() + 1);
    at = end + 1;
  }
  return std::nullopt;
}

std::string escape_html(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

FakeAccountService::Response web_page(const std::string& path, const std::string& email) {
  std::string body =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Ostrel (local)</title><style>"
      "body{margin:0;font:15px/1.5 sans-serif;background:#0d1117;color:#e6edf3}"
      "header{background:linear-gradient(90deg,#2f81f7,#a371f7);color:#fff;padding:20px 32px;font-size:20px}"
      "main{padding:24px 32px}.card{background:#161b22;border:1px solid #30363d;border-radius:8px;padding:16px;"
      "margin:12px 0}.tag{display:inline-block;background:#238636;color:#fff;border-radius:12px;padding:2px 10px}"
      "</style></head><body><header>Ostrel &middot; " + escape_html(path.substr(1)) +
      "</header><main><div class=\"card\"><span class=\"tag\">Signed in</span> as " + escape_html(email) +
      "</div><div class=\"card\">This is the local account service, standing in for the Ostrel web app on this "
      "computer. Its pages hold nothing of their own.</div></main></body></html>";
  return FakeAccountService::Response{200, std::move(body), {{"Content-Type", "text/html; charset=utf-8"}}, {}};
}

volatile std::sig_atomic_t stop_signal = 0;

}  // namespace

int main(int argc, char** argv) {
  long tool_failures = 0;
  bool usage = (argc != 3 && argc != 5) || std::string(argv[1]) != "--state";
  if (!usage && argc == 5) {
    char* end = nullptr;
    tool_failures = std::strtol(argv[4], &end, 10);
    usage = std::string(argv[3]) != "--tool-failures" || end == argv[4] || *end != '\0' || tool_failures < 0;
  }
  if (usage) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  fs::path dir = argv[2];
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || ::chmod(dir.c_str(), 0700) != 0) {
    std::fprintf(stderr, "the state folder %s cannot be made: %s\n", dir.c_str(),
                 ec ? ec.message().c_str() : std::strerror(errno));
    return 1;
  }
  fs::path file = dir / kStateFile;
  std::string error;
  auto state = read_state(file, error);
  if (!state) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }

  std::unique_ptr<FakeAccountService> service;
  if (state->port != 0) {
    try {
      service = std::make_unique<FakeAccountService>(state->port);
    } catch (const std::exception&) {
      std::fprintf(stderr, "port %u is taken; another one is chosen\n", static_cast<unsigned>(state->port));
    }
  }
  if (!service) service = std::make_unique<FakeAccountService>();
  // The desktop's address reader takes no IP hosts, and the web app's pages
  // open at the issuer's own origin.
  service->set_host_name("localhost");
  FakeOAuth oauth(*service);

  std::string email = kOwnerEmail;
  std::string password;
  if (state->service.is_object()) {
    try {
      oauth.restore(state->service);
      for (const auto& account : state->service.at("accounts")) {
        if (account.at("sub") == kOwnerSub) password = account.at("password").get<std::string>();
      }
    } catch (const std::exception&) {
      std::fprintf(stderr, "the state file %s is not one this service wrote; move it away to start afresh\n",
                   file.c_str());
      return 1;
    }
  }
  if (password.empty()) {
    auto fresh = new_password();
    if (!fresh) {
      std::fputs("no random password could be drawn\n", stderr);
      return 1;
    }
    password = *fresh;
    oauth.add_account({kOwnerSub, email, kOwnerUsername, password});
  }
  oauth.set_browser_account(kOwnerSub);

  std::mutex save_lock;
  auto save = [&] {
    std::lock_guard guard(save_lock);
    State now{service->port(), oauth.snapshot()};
    if (!write_state(file, now)) std::fprintf(stderr, "the state could not be written to %s\n", file.c_str());
  };
  save();
  oauth.on_change(save);

  for (const char* page : kWebPages) {
    service->on("GET", page, [email, page](const FakeAccountService::Request&) { return web_page(page, email); });
  }
  service->on("GET", "/api/space/me", [&oauth](const FakeAccountService::Request& r) {
    auto cookie = cookie_value(r.header("cookie"), kAuthCookie);
    auto owner = cookie ? oauth.web_session_owner(*cookie) : std::nullopt;
    if (!owner) {
      std::fprintf(stderr, "the web app was asked who is signed in %s\n",
                   cookie ? "with a session cookie it does not know" : "without a session cookie");
      return FakeAccountService::json(401, {{"error", "not_signed_in"}});
    }
    return FakeAccountService::json(200, {{"self", {{"id", *owner}}}});
  });

  // The owner's life context, empty: the chat starts its turns with it.
  service->on("GET", "/api/v1/context", [&oauth](const FakeAccountService::Request& r) {
    if (!oauth.bearer_owner(r)) return FakeAccountService::json(401, {{"error", "invalid_token"}});
    return FakeAccountService::json(200, {{"context", Json::object()}});
  });

  // The contact tools: each call makes one record, after the failures asked for.
  std::mutex tool_lock;
  long tool_calls = 0;
  service->on("POST", "/api/mcp", [&](const FakeAccountService::Request& r) {
    if (!oauth.bearer_owner(r)) return FakeAccountService::json(401, {{"error", "invalid_token"}});
    Json call = Json::parse(r.body, nullptr, false);
    if (!call.is_object() || call.value("method", "") != "tools/call" || !call.contains("params") ||
        !call["params"].is_object()) {
      return FakeAccountService::json(400, {{"error", "unsupported request"}});
    }
    std::string tool = call["params"].value("name", "");
    std::lock_guard hold(tool_lock);
    long number = ++tool_calls;
    unsigned status = number <= tool_failures ? 503 : 200;
    std::printf("tool call: %s answered %u\n", tool.c_str(), status);
    std::fflush(stdout);
    if (status != 200) return FakeAccountService::json(503, {{"error", "service unavailable"}});
    Json arguments = call["params"].value("arguments", Json::object());
    Json record = {{"id", "local-record-" + std::to_string(number)}, {"name", arguments.value("name", "")}};
    Json structured = {{"person", record}, {"verified", true}};
    return FakeAccountService::json(
        200, {{"jsonrpc", "2.0"},
              {"id", call.value("id", Json(nullptr))},
              {"result", {{"content", Json::array({{{"type", "text"}, {"text", ostrel::json::dump(structured)}}})},
                          {"structuredContent", structured}}}});
  });

  std::printf("Ostrel local account service (a test stand-in) at %s\n", service->issuer().c_str());
  std::printf("  test account: %s\n  password:     %s\n", email.c_str(), password.c_str());
  std::printf("  state:        %s\n", dir.c_str());
  std::fflush(stdout);

  std::signal(SIGINT, [](int) { stop_signal = 1; });
  std::signal(SIGTERM, [](int) { stop_signal = 1; });
  while (stop_signal == 0) ::pause();
  oauth.on_change(nullptr);
  return 0;
}
