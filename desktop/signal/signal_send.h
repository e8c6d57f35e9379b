// Sending one reviewed message through signal-cli as the linked device. The
// send switch is a marker file in the owner's data directory naming the
// linked account; a send starts only while access is on, the account has
// not changed and the marker names the account signal-cli is linked as,
// and it stops the moment any of that changes. The text goes to signal-cli
// on standard input only, never as an argument. Once signal-cli has started,
// any failure is reported as unknown: the message may have left.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/process.h"
#include "desktop/signal/signal_runner.h"

namespace ostrel::signal {

inline constexpr char kSubmittedText[] = "Signal accepted the message from Ostrel; delivery is unverified";
inline constexpr std::size_t kMaxTextBytes = 8'000;

enum class SendState { Submitted, NotStarted, Unknown };

struct SendOutcome {
  SendState state = SendState::NotStarted;
  std::optional<std::string> message;  // only for Submitted
};

// The account the send marker names, when it names a valid one.
std::optional<std::string> marker_account(const std::filesystem::path& data_dir);
std::expected<void, std::string> write_marker(const std::filesystem::path& data_dir, std::string_view account);

process::SpawnOptions send_command(const std::filesystem::path& program, const std::filesystem::path& data_dir,
                                   std::string_view account, std::string_view recipient);

SendOutcome classify_send(bool exited_normally, int code, std::string_view out, std::string_view err);

boost::asio::awaitable<SendOutcome> send_text(Scope scope, std::filesystem::path data_dir,
                                              std::uint64_t account_generation, std::string account,
                                              std::string recipient, std::string text);

}  // namespace ostrel::signal
