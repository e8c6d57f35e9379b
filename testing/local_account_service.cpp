// ostrel-local-account-service: the account service stand-in as a program of
// its own, so that the desktop program can be tried on this computer without
// the outside service. Test support, never shipped.
//
//   ostrel-local-account-service --state DIR [--seed FILE] [--tool-failures N] [--web-delay MS]
//
// It serves, on 127.0.0.1 only, the sign-in service with one local test
// account and the whole account interface the desktop speaks (see
// local_account.h), with a second listener for the storage service's signed
// uploads. At start it prints its address, the test account's e-mail and
// password, its state folder and the storage host, then runs until stopped.
//
// One service at a time holds DIR: it keeps an exclusive lock on
// DIR/service.lock while it runs (a second one on the same folder is refused
// before it opens anything there), and once it listens it writes DIR/running
// (mode 0600): its process id on the first line, then the lines it printed,
// so that the launcher finds it whoever started it. It removes the file when
// it stops.
//
// DIR (made with mode 0700) keeps account.db (mode 0600, see
// local_account_store.h): the port, the test account with its password
// (drawn at random the first time), what the sign-in service issued, and the
// owner's records. The port is taken again when it is free; otherwise
// another one is chosen. --seed adds the records of a seed file
// (local_account_seed.h) that were never seeded before.
//
// The first N tool calls (--tool-failures) answer HTTP 503. Each tool call
// is printed as one line, "tool call: <tool> answered <status>", so a test
// beside it can count what was made. With --web-delay, the web app's pages
// and its answer of who is signed in come MS milliseconds late, as a web
// app across the internet answers.
#include <cerrno>
#include <chrono>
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
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base64.h"
#include "core/crypto.h"
#include "core/json.h"
#include "testing/fake_account_service.h"
#include "testing/fake_oauth.h"
#include "testing/local_account.h"
#include "testing/local_account_seed.h"
#include "testing/local_account_store.h"

namespace {

namespace fs = std::filesystem;
using ostrel::json::Json;
using ostrel::testing::FakeAccountService;
using ostrel::testing::FakeOAuth;
using ostrel::testing::LocalAccount;
using ostrel::testing::LocalAccountStore;

constexpr char kUsage[] =
    "usage: ostrel-local-account-service --state DIR [--seed FILE] [--tool-failures N] [--web-delay MS]\n";
constexpr long kMaxWebDelayMs = 60'000;
constexpr char kOwnerSub[] = "local-owner";
constexpr char kOwnerEmail[] = "owner@example.com";
constexpr char kOwnerUsername[] = "owner";
constexpr std::size_t kPasswordBytes = 15;  // 20 characters of base64
constexpr char kAuthCookie[] = "ostrel-auth";
constexpr char kLockFile[] = "service.lock";
constexpr char kRunningFile[] = "running";

struct Arguments {
  fs::path state;
  std::optional<fs::path> seed;
  long tool_failures = 0;
  long web_delay_ms = 0;
};

std::optional<Arguments> arguments(int argc, char** argv) {
  Arguments out;
  bool state = false;
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) return std::nullopt;
    std::string name = argv[i], value = argv[i + 1];
    if (name == "--state" && !state) {
      out.state = value;
      state = true;
    } else if (name == "--seed" && !out.seed) {
      out.seed = value;
    } else if (name == "--tool-failures") {
      char* end = nullptr;
      out.tool_failures = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || out.tool_failures < 0) return std::nullopt;
    } else if (name == "--web-delay") {
      char* end = nullptr;
      out.web_delay_ms = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || out.web_delay_ms < 0 || out.web_delay_ms > kMaxWebDelayMs) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  if (!state) return std::nullopt;
  return out;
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

std::optional<std::string> read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string utc_today() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char out[16];
  std::strftime(out, sizeof out, "%Y-%m-%d", &parts);
  return out;
}

// Takes the state folder for this process: the lock stays held until the
// process ends. False when another process holds it, or on a failure, with
// the reason printed.
bool hold_state_folder(const fs::path& dir) {
  const fs::path lock = dir / kLockFile;
  int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "the lock %s cannot be opened: %s\n", lock.c_str(), std::strerror(errno));
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      std::fprintf(stderr, "another local account service runs on the state folder %s (see %s)\n", dir.c_str(),
                   (dir / kRunningFile).c_str());
    } else {
      std::fprintf(stderr, "the lock %s cannot be taken: %s\n", lock.c_str(), std::strerror(errno));
    }
    ::close(fd);
    return false;
  }
  return true;  // the descriptor is kept open, and the lock with it
}

// Replaces DIR/running whole with `text`, so that a reader sees the old
// file or the new one.
bool write_running(const fs::path& dir, const std::string& text) {
  const fs::path file = dir / kRunningFile;
  fs::path temp = file;
  temp += ".new";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  written = ::close(fd) == 0 && written;
  std::error_code ec;
  if (written) fs::rename(temp, file, ec);
  if (!written || ec) {
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

volatile std::sig_atomic_t stop_signal = 0;

}  // namespace

int main(int argc, char** argv) {
  auto args = arguments(argc, argv);
  if (!args) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const fs::path& dir = args->state;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || ::chmod(dir.c_str(), 0700) != 0) {
    std::fprintf(stderr, "the state folder %s cannot be made: %s\n", dir.c_str(),
                 ec ? ec.message().c_str() : std::strerror(errno));
    return 1;
  }
  if (!hold_state_folder(dir)) return 1;
  // What an earlier service that did not stop left behind names no service.
  fs::remove(dir / kRunningFile, ec);
  auto opened = LocalAccountStore::open(dir);
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().c_str());
    return 1;
  }
  LocalAccountStore& store = *opened;

  std::optional<ostrel::testing::Seed> seed;
  if (args->seed) {
    auto text = read_file(*args->seed);
    if (!text) {
      std::fprintf(stderr, "the seed file %s cannot be read\n", args->seed->c_str());
      return 1;
    }
    auto read = ostrel::testing::read_seed(*text, utc_today());
    if (!read) {
      std::fprintf(stderr, "the seed file %s is refused: %s\n", args->seed->c_str(), read.error().c_str());
      return 1;
    }
    seed = std::move(*read);
  }

  std::unique_ptr<FakeAccountService> service;
  auto port = store.setting("port");
  if (port && port->is_number_unsigned() && port->get<std::uint64_t>() > 0 && port->get<std::uint64_t>() <= 65535) {
    try {
      service = std::make_unique<FakeAccountService>(port->get<std::uint16_t>());
    } catch (const std::exception&) {
      std::fprintf(stderr, "port %u is taken; another one is chosen\n", port->get<unsigned>());
    }
  }
  if (!service) service = std::make_unique<FakeAccountService>();
  // The desktop's address reader takes no IP hosts, and the web app's pages
  // open at the issuer's own origin.
  service->set_host_name("localhost");
  service->set_recording(false);
  FakeAccountService storage;
  storage.set_recording(false);
  FakeOAuth oauth(*service);
  oauth.enforce_expiry(true);

  std::string email = kOwnerEmail;
  std::string password;
  if (auto saved = store.setting("oauth")) {
    try {
      oauth.restore(*saved);
      for (const auto& account : saved->at("accounts")) {
        if (account.at("sub") == kOwnerSub) password = account.at("password").get<std::string>();
      }
    } catch (const std::exception&) {
      std::fprintf(stderr, "the state file %s holds a sign-in state this service did not write; move it away to start afresh\n",
                   (dir / ostrel::testing::kLocalAccountDatabase).c_str());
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
    bool saved = store.write([&](LocalAccountStore& s) {
      return s.put_setting("port", service->port()) && s.put_setting("oauth", oauth.snapshot());
    });
    if (!saved) std::fputs("the sign-in state could not be written\n", stderr);
  };
  save();
  oauth.on_change(save);

  const std::chrono::milliseconds web_delay(args->web_delay_ms);
  LocalAccount account(*service, storage, oauth, store, {kOwnerSub, email, args->tool_failures, nullptr, web_delay});
  std::mutex print_lock;
  account.on_tool_call = [&print_lock](const std::string& line) {
    std::lock_guard hold(print_lock);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  };
  if (seed && !account.apply_seed(*seed)) {
    std::fprintf(stderr, "the seed file %s could not be stored\n", args->seed->c_str());
    return 1;
  }

  service->on("GET", "/api/space/me", [&oauth, web_delay](const FakeAccountService::Request& r) {
    auto cookie = cookie_value(r.header("cookie"), kAuthCookie);
    auto owner = cookie ? oauth.web_session_owner(*cookie) : std::nullopt;
    FakeAccountService::Response answer;
    if (!owner) {
      std::fprintf(stderr, "the web app was asked who is signed in %s\n",
                   cookie ? "with a session cookie it does not know" : "without a session cookie");
      answer = FakeAccountService::json(401, {{"error", "not_signed_in"}});
    } else {
      answer = FakeAccountService::json(200, {{"self", {{"id", *owner}}}});
    }
    answer.delay = web_delay;
    return answer;
  });

  std::string said = "Ostrel local account service (a test stand-in) at " + service->issuer() + "\n";
  said += "  test account: " + email + "\n  password:     " + password + "\n";
  said += "  storage:      127.0.0.1:" + std::to_string(storage.port()) + "\n";
  said += "  state:        " + dir.string() + "\n";
  if (!write_running(dir, std::to_string(::getpid()) + "\n" + said)) {
    std::fprintf(stderr, "the file %s could not be written\n", (dir / kRunningFile).c_str());
    return 1;
  }
  std::fputs(said.c_str(), stdout);
  std::fflush(stdout);

  std::signal(SIGINT, [](int) { stop_signal = 1; });
  std::signal(SIGTERM, [](int) { stop_signal = 1; });
  while (stop_signal == 0) ::pause();
  oauth.on_change(nullptr);
  fs::remove(dir / kRunningFile, ec);
  return 0;
}
