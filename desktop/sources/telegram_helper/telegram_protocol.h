// The Telegram side of the helper line protocol: the lines the desktop
// writes to `ostrel-telegram-helper` (opening, login inputs, view and
// download requests) and the checks of every line it writes back. A
// `TelegramRun` is handed to the helper supervisor for one helper run; it
// keeps what that run's sign-in waits for and counts its peers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/sources/helper_supervisor/supervisor.h"
#include "desktop/sources/telegram_helper/telegram_checks.h"

namespace ostrel::telegram_helper {

enum class Mode { Start, Login, Logout };
enum class LoginStep { Phone, Code, Password, None };

std::string_view mode_name(Mode mode);
// "phone", "code", "password", or nothing for none.
std::optional<std::string_view> step_name(LoginStep step);

// What a sign-in waits for after a "login" line with `state` and `code`.
LoginStep next_step(std::string_view state, std::optional<std::string_view> code, LoginStep submitted);

// What a run needs for its opening line; both texts are wiped when dropped.
struct Secrets {
  std::string key;       // 64 lower-case hex characters
  std::string api_hash;  // 32 lower-case hex characters
  std::int64_t api_id = 0;

  Secrets() = default;
  Secrets(std::string key, std::string api_hash, std::int64_t api_id);
  Secrets(const Secrets&) = delete;
  Secrets& operator=(const Secrets&) = delete;
  Secrets(Secrets&&) noexcept = default;
  Secrets& operator=(Secrets&&) noexcept = default;
  ~Secrets();
};

bool valid_store_key(std::string_view text);
bool valid_api_hash(std::string_view text);
// The label a run is refused with before anything is spawned, if any.
std::optional<std::string> precheck(const Secrets& secrets);

// The account binding of a Telegram helper folder for a user id.
std::string account_hash(std::string_view account);

// The first line the desktop writes, with its line feed.
std::string opening_line(Mode mode, const Secrets& secrets, bool send, std::int64_t history_from);

// The inputs other parts queue for a running helper.
json::Json login_input(LoginStep kind, std::string value);
json::Json view_request(std::string id, std::string peer, std::string before);
json::Json download_request(std::string id, std::string peer, std::string msg);

bool valid_hello(std::string_view line);
// One later helper line (without its line feed) as the event it stands for.
// Message lines become {"type":"message","row":...}; view answers carry the
// checked message views; a `lastAt` of null is left out.
Checked<json::Json> validate_line(std::string_view line);

class TelegramRun : public helper_supervisor::Protocol {
 public:
  TelegramRun(Mode mode, Secrets secrets, std::int64_t history_from);

  std::expected<void, std::string> validate_hello(std::string_view line) override;
  std::string opening_line(bool send_permit) override;
  std::expected<std::optional<std::string>, std::string> input_line(const json::Json& input) override;
  bool valid_send(const helper_supervisor::SendRequest& request) override;
  std::expected<json::Json, std::string> validate_line(std::string_view line) override;
  helper_supervisor::Classified classify(const json::Json& event) override;
  std::string account_hash(std::string_view account) override;
  std::optional<std::string> precheck_label() override;

  bool authorized() const { return authorized_; }
  bool logged_out() const { return logged_out_; }
  LoginStep login_step() const { return login_step_; }

 private:
  Mode mode_;
  Secrets secrets_;
  std::int64_t history_from_;
  std::uint64_t peer_total_ = 0;
  LoginStep login_step_;
  LoginStep submitted_ = LoginStep::None;
  bool authorized_ = false;
  bool logged_out_ = false;
};

}  // namespace ostrel::telegram_helper
