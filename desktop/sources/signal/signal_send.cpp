#include "desktop/sources/signal/signal_send.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/bytes.h"
#include "core/crypto.h"
#include "core/json.h"
#include "core/uuid.h"
#include "desktop/sources/signal/signal_accounts.h"

namespace ostrel::signal {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kSendOutputLimit = 65'536;
constexpr std::size_t kSendErrorLimit = 16'384;

// The Unicode White_Space property.
bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Whether the text holds nothing but Unicode white space; a byte that does
// not begin a well-formed character counts as text.
bool blank(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > text.size()) return false;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[at + k]);
      if ((next & 0xC0) != 0x80) return false;
      c = (c << 6) | (next & 0x3F);
    }
    if (!white_space(c)) return false;
    at += length;
  }
  return true;
}

std::string_view trimmed(std::string_view text) {
  auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

bool still_allowed(const Scope& scope, const std::filesystem::path& data_dir, std::uint64_t account_generation,
                   std::string_view account) {
  if (scope.account_generation() != account_generation || !access_on(scope.state)) return false;
  auto marker = marker_account(data_dir);
  return marker && *marker == account;
}

// How the child ended, learnt without reaping it, so that its process id
// (and with it the group id) stays ours until the group has been killed.
std::optional<siginfo_t> ended_unreaped(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid) {
    return std::nullopt;
  }
  return info;
}

}  // namespace

std::optional<std::string> marker_account(const std::filesystem::path& data_dir) {
  int fd = ::open((data_dir / kMarkerName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[128];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n <= 0 || static_cast<std::size_t>(n) == sizeof buffer) return std::nullopt;
  std::string_view account = trimmed(std::string_view(buffer, static_cast<std::size_t>(n)));
  if (!valid_recipient(account)) return std::nullopt;
  return std::string(account);
}

std::expected<void, std::string> write_marker(const std::filesystem::path& data_dir, std::string_view account) {
  const std::string failed = "Could not turn on Signal sending";
  auto id = uuid::random();
  if (!id) return std::unexpected(failed);
  std::string name = ".";
  name.append(kMarkerName).append(".").append(uuid::hyphenated(*id));
  std::filesystem::path temporary = data_dir / name;
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(failed);
  bool written = ::write(fd, account.data(), account.size()) == static_cast<ssize_t>(account.size());
  written = ::fsync(fd) == 0 && written;
  written = ::close(fd) == 0 && written;
  if (!written || ::rename(temporary.c_str(), (data_dir / kMarkerName).c_str()) != 0) {
    ::unlink(temporary.c_str());
    return std::unexpected(failed);
  }
  return {};
}

std::expected<std::string, std::string> route_for(const json::Json& records, std::string_view peer) {
  const auto refused = std::unexpected(std::string(kRouteText));
  std::string recipient;
  if (valid_recipient(peer) && peer.starts_with('+')) {
    recipient = std::string(peer);
  } else {
    if (peer.size() < 7 || !peer.starts_with("signal:")) return refused;
    auto id = uuid::parse(peer.substr(7));
    if (!id || "signal:" + uuid::hyphenated(*id) != peer) return refused;
    recipient = uuid::hyphenated(*id);
  }
  if (!records.is_array()) return refused;
  std::size_t matches = 0;
  for (const auto& record : records) {
    if (!record.is_object()) continue;
    auto found = record.find("peer");
    if (found != record.end() && found->is_string() && found->get_ref<const std::string&>() == peer) ++matches;
  }
  if (matches != 1) return refused;
  return "signal:" + recipient;
}

std::optional<std::string> parse_route(std::string_view route) {
  if (route.size() < 7 || !route.starts_with("signal:") || !valid_recipient(route.substr(7))) return std::nullopt;
  return std::string(route.substr(7));
}

std::expected<RouteReview, std::string> review_with(const std::filesystem::path& data_dir, bool access_on,
                                                    const json::Json& records, std::string_view peer,
                                                    std::string_view linked_account, bool strict) {
  auto route = route_for(records, peer);
  if (!route) return std::unexpected(route.error());
  auto marker = access_on ? marker_account(data_dir) : std::nullopt;
  const bool matches = marker && *marker == linked_account;
  if (strict && !matches) return std::unexpected(std::string(kSwitchOffText));
  std::string material = "ostrel-signal-send-review-v1";
  material.push_back('\0');
  material.append(*route).push_back('\0');
  material.append(linked_account).push_back('\0');
  material.append(matches ? "true" : "false");
  return RouteReview{*route, crypto::sha256_hex(material)};
}

process::SpawnOptions send_command(const std::filesystem::path& program, const std::filesystem::path& data_dir,
                                   std::string_view account, std::string_view recipient) {
  process::SpawnOptions options;
  options.argv = leading_arguments(program, data_dir);
  options.argv.insert(options.argv.end(), {"--output", "json", "--trust-new-identities", "on-first-use", "-a",
                                           std::string(account), "send", "--message-from-stdin", std::string(recipient)});
  options.environment = child_environment();
  options.new_process_group = true;
  options.stderr_limit = kSendErrorLimit;
  return options;
}

SendOutcome classify_send(bool exited_normally, int code, std::string_view out, std::string_view err) {
  if (!exited_normally) return {SendState::Unknown, std::nullopt};
  if (code == 0) {
    auto answer = json::parse_strict(out);
    if (!answer || !answer->is_object()) return {SendState::Unknown, std::nullopt};
    auto timestamp = answer->find("timestamp");
    bool positive = timestamp != answer->end() &&
                    ((timestamp->is_number_unsigned() &&
                      timestamp->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
                      timestamp->get<std::uint64_t>() > 0) ||
                     (timestamp->is_number_integer() && !timestamp->is_number_unsigned() && timestamp->get<std::int64_t>() > 0));
    if (!positive) return {SendState::Unknown, std::nullopt};
    if (auto results = answer->find("results"); results != answer->end()) {
      if (!results->is_array() || results->empty()) return {SendState::Unknown, std::nullopt};
      for (const auto& result : *results) {
        if (!result.is_object() || result.value("type", json::Json()) != "SUCCESS") return {SendState::Unknown, std::nullopt};
      }
    }
    return {SendState::Submitted, std::string(kSubmittedText)};
  }
  if (code == 1) {
    // Invalid UTF-8 cannot make up any of the ASCII phrases, so the bytes are searched as they are.
    for (std::string_view refusal : {"is not registered", "Invalid account", "Invalid number"}) {
      if (err.find(refusal) != std::string_view::npos) return {SendState::NotStarted, std::nullopt};
    }
  }
  return {SendState::Unknown, std::nullopt};
}

asio::awaitable<SendOutcome> send_text(Scope scope, std::filesystem::path data_dir, std::uint64_t account_generation,
                                       std::string account, std::string recipient, std::string text) {
  struct Wiped {
    std::string& text;
    ~Wiped() { wipe(text); }
  } wiped{text};
  const SendOutcome not_started{SendState::NotStarted, std::nullopt};
  const SendOutcome unknown{SendState::Unknown, std::nullopt};
  const auto& timings = scope.state.settings.timings;

  if (!valid_recipient(recipient) || !valid_recipient(account)) co_return not_started;
  if (blank(text) || text.size() > kMaxTextBytes) co_return not_started;
  if (!still_allowed(scope, data_dir, account_generation, account)) co_return not_started;
  auto program = binary(scope.state.settings);
  if (!program) co_return not_started;
  auto guard = co_await store_lock(scope.state);
  if (!guard) co_return not_started;
  auto linked = co_await current_account(scope, data_dir, account_generation);
  if (!linked || *linked != account) co_return not_started;
  if (!still_allowed(scope, data_dir, account_generation, account)) co_return not_started;

  auto spawned = process::Child::spawn(send_command(*program, data_dir, account, recipient));
  if (!spawned) co_return not_started;
  // From here on the message may reach Signal: every failure is unknown.
  process::Child child = std::move(*spawned);
  const pid_t group = child.pid();
  // The whole group goes, every way out, while its leader is still unreaped
  // so that the group id cannot have been given to anyone else.
  struct GroupKill {
    process::Child& child;
    pid_t group;
    ~GroupKill() {
      if (child.pid() > 0) ::kill(-group, SIGKILL);
    }
  } group_kill{child, group};

  const auto deadline = Clock::now() + timings.send;
  auto next_check = Clock::now();
  process::Exchange exchange;
  exchange.input = text;
  exchange.output_limit = kSendOutputLimit;
  std::optional<siginfo_t> ended;
  for (;;) {
    if (Clock::now() >= next_check) {
      if (!still_allowed(scope, data_dir, account_generation, account)) co_return unknown;
      next_check = Clock::now() + timings.poll;
    }
    if (Clock::now() >= deadline) co_return unknown;
    if (!ended && (ended = ended_unreaped(group))) {
      // Whatever it left behind holds the pipes open no longer.
      ::kill(-group, SIGKILL);
    }
    if (child.exchanging()) {
      std::size_t input_left = exchange.input.size(), output_had = exchange.output.size();
      child.exchange(exchange, std::chrono::milliseconds(0));
      if (exchange.input.size() != input_left || exchange.output.size() != output_had) continue;
    } else if (ended) {
      if (!child.wait(Clock::now() + std::chrono::seconds(1))) co_return unknown;
      co_return classify_send(ended->si_code == CLD_EXITED, ended->si_status, exchange.output.text(),
                              child.stderr_text());
    }
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace ostrel::signal
