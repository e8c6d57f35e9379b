#include "desktop/sources/telegram_helper/live_commands.h"

#include <algorithm>

#include "core/bytes.h"
#include "core/uuid.h"
#include "desktop/account/owner_guard.h"
#include "desktop/account/source_access.h"
#include "desktop/app/arguments.h"
#include "desktop/sources/messages/unicode_text.h"
#include "desktop/sources/telegram_helper/helper_run.h"
#include "desktop/sources/telegram_helper/live_control.h"
#include "desktop/sources/telegram_helper/live_files.h"
#include "desktop/sources/telegram_helper/media.h"
#include "desktop/sources/telegram_helper/sending.h"

namespace ostrel::telegram_helper {

namespace {

namespace asio = boost::asio;
using app::Args;
using app::CommandCall;
using app::CommandReply;
using json::Json;

constexpr std::int64_t kMaxApiId = 2'147'483'647;
constexpr std::size_t kMaxPassword = 256;
constexpr char kCredentialsText[] =
    "Enter the numeric API ID and the 32-character API hash from my.telegram.org";
constexpr char kLiveOffText[] = "Turn on the Telegram live connection first";
constexpr char kUnavailableText[] = "Telegram live connection unavailable";
constexpr char kNotWaitingText[] = "Telegram is not waiting for that step";
constexpr char kStartFirstText[] = "Start signing in to Telegram first";
constexpr char kBusyText[] = "Telegram is busy; try again in a moment";
constexpr char kSetOffText[] = "Telegram is set to Off";
constexpr char kChooseChatText[] = "Choose a Telegram chat";

using Reply = std::expected<Json, std::string>;

CommandReply reply_of(Reply status) {
  if (!status) return std::unexpected(status.error());
  return std::move(*status);
}

asio::awaitable<std::expected<std::uint64_t, std::string>> owner_checked(const app::AppHandle& app,
                                                                         const std::string& owner) {
  if (auto checked = co_await recent_interactions::check_owner(app, owner); !checked) {
    co_return std::unexpected(checked.error());
  }
  co_return ostrel_account::account_generation(app);
}

// The helper is a program of its own, not built from these sources: the
// text names the one place it is looked for.
std::string helper_missing_text(const app::AppHandle& app) {
  auto path = helper_path(app);
  std::string where = path ? path->string() : std::string("helpers/") + kHelperName + " in Ostrel's data folder";
  return "The Telegram helper is not part of this repository. Ostrel looks for it only at " + where + ".";
}

std::string refusal_text(const app::AppHandle& app, const std::string& label) {
  if (label == "helper_missing") return helper_missing_text(app);
  if (label == "credentials_missing") return "Save your Telegram API ID and API hash first";
  return kSetOffText;
}

// Starts a run and answers with the status; a refusal is kept as the state
// label and answered with its sentence.
asio::awaitable<CommandReply> start_run(const app::AppHandle& app, const std::string& owner, std::uint64_t generation,
                                        Mode mode) {
  app.state<TelegramHelperState>().gate->store(true);
  if (auto refused = co_await start(app, owner, generation, mode)) {
    set_label(app, *refused);
    co_return std::unexpected(refusal_text(app, *refused));
  }
  co_return reply_of(co_await telegram_live_status(app, owner));
}

bool ascii_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

const char* invalid_text(LoginStep kind) {
  switch (kind) {
    case LoginStep::Phone:
      return "Enter your number in international format, like +15551234567";
    case LoginStep::Code:
      return "Enter the code Telegram sent you";
    default:
      break;
  }
  return "Enter your Telegram password";
}

asio::awaitable<CommandReply> set_credentials(const CommandCall& call, const Args& args) {
  const std::string owner = args.text("expectedOwner");
  if (auto checked = co_await owner_checked(call.app, owner); !checked) co_return std::unexpected(checked.error());
  const std::int64_t api_id = args.int64("apiId");
  std::string received = args.text("apiHash");
  std::string hash = local_messages::trim(std::string_view(received));
  wipe(received);
  std::transform(hash.begin(), hash.end(), hash.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (api_id < 1 || api_id > kMaxApiId || !valid_api_hash(hash)) {
    wipe(hash);
    co_return std::unexpected(std::string(kCredentialsText));
  }
  auto saved = save_credentials(call.app, owner, api_id, hash);
  wipe(hash);
  if (!saved) co_return std::unexpected(saved.error());
  co_return reply_of(co_await telegram_live_status(call.app, owner));
}

asio::awaitable<CommandReply> clear_credentials(const CommandCall& call, const Args& args) {
  const std::string owner = args.text("expectedOwner");
  if (auto checked = co_await owner_checked(call.app, owner); !checked) co_return std::unexpected(checked.error());
  shutdown(call.app);
  delete_credentials(call.app, owner);
  set_label(call.app, "credentials_missing");
  co_return reply_of(co_await telegram_live_status(call.app, owner));
}

asio::awaitable<CommandReply> login_start(const CommandCall& call, const Args& args) {
  const std::string owner = args.text("expectedOwner");
  auto generation = co_await owner_checked(call.app, owner);
  if (!generation) co_return std::unexpected(generation.error());
  auto folder = owner_dir(call.app, owner);
  if (!folder || !switch_on(*folder, kLiveSwitch)) co_return std::unexpected(std::string(kLiveOffText));
  co_return co_await start_run(call.app, owner, *generation, Mode::Login);
}

asio::awaitable<CommandReply> forward_input(const app::AppHandle& app, const std::string& owner, LoginInput input) {
  if (auto checked = co_await owner_checked(app, owner); !checked) co_return std::unexpected(checked.error());
  if (!input.valid()) co_return std::unexpected(std::string(invalid_text(input.kind)));
  auto& state = app.state<TelegramHelperState>();
  {
    std::lock_guard guard(state.live_lock);
    if (state.live.login_step != input.kind) co_return std::unexpected(std::string(kNotWaitingText));
  }
  auto lane = state.slot.any_login(owner) ? state.slot.input_sender(owner) : std::nullopt;
  if (!lane) co_return std::unexpected(std::string(kStartFirstText));
  const LoginStep kind = input.kind;
  std::string value = std::move(input.value);
  if (!lane->try_send(telegram_helper::login_input(kind, value))) {
    wipe(value);
    co_return std::unexpected(std::string(kBusyText));
  }
  wipe(value);
  {
    std::lock_guard guard(state.live_lock);
    state.live.login_step = LoginStep::None;
    state.live.submitted_step = kind;
    state.live.code.reset();
  }
  co_return reply_of(co_await telegram_live_status(app, owner));
}

asio::awaitable<CommandReply> login_phone(const CommandCall& call, const Args& args) {
  std::string phone = args.text("phone");
  std::erase_if(phone, [](char c) { return c == ' ' || c == '(' || c == ')' || c == '-'; });
  co_return co_await forward_input(call.app, args.text("expectedOwner"), LoginInput(LoginStep::Phone, std::move(phone)));
}

asio::awaitable<CommandReply> login_code(const CommandCall& call, const Args& args) {
  std::string code = local_messages::trim(std::string_view(args.text("code")));
  co_return co_await forward_input(call.app, args.text("expectedOwner"), LoginInput(LoginStep::Code, std::move(code)));
}

asio::awaitable<CommandReply> login_password(const CommandCall& call, const Args& args) {
  co_return co_await forward_input(call.app, args.text("expectedOwner"),
                                 LoginInput(LoginStep::Password, args.text("password")));
}

asio::awaitable<CommandReply> login_cancel(const CommandCall& call, const Args& args) {
  const std::string owner = args.text("expectedOwner");
  if (auto checked = co_await owner_checked(call.app, owner); !checked) co_return std::unexpected(checked.error());
  auto& state = call.app.state<TelegramHelperState>();
  // Only a sign-in run holds the lanes then, so emptying both drops its own.
  if (state.slot.stop_if_login(owner)) state.slot.clear_lanes();
  {
    std::lock_guard guard(state.live_lock);
    auto& live = state.live;
    live.auth_state = "cancelled";
    live.hint.reset();
    live.via.reset();
    live.code.reset();
    live.login_step = LoginStep::None;
    live.submitted_step = LoginStep::None;
  }
  co_return reply_of(co_await telegram_live_status(call.app, owner));
}

asio::awaitable<CommandReply> sign_out(const CommandCall& call, const Args& args) {
  const std::string owner = args.text("expectedOwner");
  auto generation = co_await owner_checked(call.app, owner);
  if (!generation) co_return std::unexpected(generation.error());
  auto folder = owner_dir(call.app, owner);
  if (!folder) co_return std::unexpected(std::string(kUnavailableText));
  set_send_switch(*folder, false);
  co_return co_await start_run(call.app, owner, *generation, Mode::Logout);
}

asio::awaitable<CommandReply> status(const CommandCall& call, const Args& args) {
  co_return reply_of(co_await telegram_live_status(call.app, args.text("expectedOwner")));
}

asio::awaitable<CommandReply> chats(const CommandCall& call, const Args& args) {
  const std::string owner = args.text("expectedOwner");
  auto generation = co_await owner_checked(call.app, owner);
  if (!generation) co_return std::unexpected(generation.error());
  auto& state = call.app.state<TelegramHelperState>();
  Json rows = Json::array();
  std::vector<Json> queries;
  if (state.slot.any_start(owner) && call.app.state<source_access::SourceAccess>().readable("telegram")) {
    std::lock_guard guard(state.live_lock);
    for (const auto& [id, peer] : state.live.peers) {
      auto field = [&](const char* key) { return peer.contains(key) ? peer[key] : Json(nullptr); };
      std::string key = kPeerPrefix + id;
      Json name = peer.contains("name") ? peer["name"] : Json("");
      rows.push_back(Json{{"peer", key}, {"name", name}, {"lastAt", field("lastAt")}, {"phone", field("phone")},
                          {"username", field("username")}});
      if (valid_user_id(id)) {
        queries.push_back(
            Json{{"peer", key}, {"phone", field("phone")}, {"username", field("username")}, {"name", name}});
      }
    }
  }
  auto matches = co_await contact_matches(call.app, owner, *generation, std::move(queries));
  for (auto& row : rows) {
    auto found = matches.find(row["peer"].get<std::string>());
    if (found != matches.end()) row["match"] = found->second;
  }
  if (ostrel_account::account_generation(call.app) != *generation) {
    co_return std::unexpected(std::string(ostrel_account::kAccountChangedText));
  }
  co_return Json{{"owner", owner}, {"chats", std::move(rows)}};
}

asio::awaitable<CommandReply> messages(const CommandCall& call, const Args& args) {
  const std::string owner = args.text("expectedOwner");
  auto generation = co_await owner_checked(call.app, owner);
  if (!generation) co_return std::unexpected(generation.error());
  if (!call.app.state<source_access::SourceAccess>().readable("telegram")) {
    co_return std::unexpected(std::string(kSetOffText));
  }
  const std::string peer = args.text("peer");
  const std::string_view prefix = kPeerPrefix;
  std::string user = peer.starts_with(prefix) ? peer.substr(prefix.size()) : std::string();
  if (!valid_user_id(user)) co_return std::unexpected(std::string(kChooseChatText));
  std::string before = args.optional_text("before").value_or("0");
  if (before != "0" && !valid_message_id(before)) co_return std::unexpected(std::string(kChooseChatText));
  auto id = uuid::random();
  std::optional<Json> answer;
  if (id) answer = co_await ask(call.app, owner, view_request(uuid::hyphenated(*id), std::move(user), std::move(before)));
  if (ostrel_account::account_generation(call.app) != *generation) {
    co_return std::unexpected(std::string(ostrel_account::kAccountChangedText));
  }
  Json page{{"owner", owner}, {"state", "not_running"}, {"messages", Json::array()}, {"more", false}};
  if (answer && answer->value("type", "") == "view_result") {
    page["state"] = answer->value("state", "not_running");
    if (page["state"] == "ok") {
      page["messages"] = answer->value("messages", Json::array());
      page["more"] = answer->value("more", false);
    }
  }
  co_return page;
}

asio::awaitable<CommandReply> set_send_body(const CommandCall& call, const Args& args) {
  co_return reply_of(co_await set_send(call.app, args.text("expectedOwner"), args.flag("enabled")));
}

asio::awaitable<CommandReply> media(const CommandCall& call, const Args& args) {
  const std::string owner = args.text("expectedOwner");
  auto generation = co_await owner_checked(call.app, owner);
  if (!generation) co_return std::unexpected(generation.error());
  const std::string peer = args.text("peer");
  const std::string_view prefix = kPeerPrefix;
  std::string user = peer.starts_with(prefix) ? peer.substr(prefix.size()) : std::string();
  if (!valid_user_id(user)) co_return std::unexpected(std::string(kChooseChatText));
  auto got = co_await download_media(call.app, owner, std::move(user), args.text("messageId"));
  if (ostrel_account::account_generation(call.app) != *generation) {
    co_return std::unexpected(std::string(ostrel_account::kAccountChangedText));
  }
  switch (got.kind) {
    case MediaDownload::Kind::Ready:
      co_return std::move(got.bytes);
    case MediaDownload::Kind::NotRunning:
      co_return std::unexpected(std::string("Telegram's live connection is not running"));
    case MediaDownload::Kind::NotYet:
      co_return std::unexpected(std::string("Telegram did not send this file yet. Try again in a moment."));
    case MediaDownload::Kind::Unavailable:
      break;
  }
  if (got.reason == "expired") co_return std::unexpected(std::string("This file is no longer available on Telegram."));
  if (got.reason == "too_large") {
    co_return std::unexpected(std::string(
        "This file is larger than Ostrel downloads (25 MB for video and audio, 10 MB otherwise). Open Telegram to see "
        "it."));
  }
  co_return std::unexpected(std::string("This file cannot be shown here. Open Telegram to see it."));
}

asio::awaitable<CommandReply> set_enabled_body(const CommandCall& call, const Args& args) {
  co_return reply_of(co_await set_enabled(call.app, args.text("expectedOwner"), args.flag("enabled")));
}

}  // namespace

LoginInput::~LoginInput() { wipe(value); }

bool LoginInput::valid() const {
  switch (kind) {
    case LoginStep::Phone:
      return valid_phone(value);
    case LoginStep::Code:
      return value.size() >= 4 && value.size() <= 8 && ascii_digits(value);
    case LoginStep::Password:
      return !value.empty() && value.size() <= kMaxPassword && value.find('\0') == std::string::npos;
    case LoginStep::None:
      break;
  }
  return false;
}

void register_commands(app::CommandTable& table) {
  table.serve("telegram_live_status", app::AsyncBody(status));
  table.serve("telegram_live_set_credentials", app::AsyncBody(set_credentials));
  table.serve("telegram_live_clear_credentials", app::AsyncBody(clear_credentials));
  table.serve("telegram_live_login_start", app::AsyncBody(login_start));
  table.serve("telegram_live_login_phone", app::AsyncBody(login_phone));
  table.serve("telegram_live_login_code", app::AsyncBody(login_code));
  table.serve("telegram_live_login_password", app::AsyncBody(login_password));
  table.serve("telegram_live_login_cancel", app::AsyncBody(login_cancel));
  table.serve("telegram_live_sign_out", app::AsyncBody(sign_out));
  table.serve("telegram_live_chats", app::AsyncBody(chats));
  table.serve("telegram_live_messages", app::AsyncBody(messages));
  table.serve("telegram_live_set_send", app::AsyncBody(set_send_body));
  table.serve("telegram_live_set_enabled", app::AsyncBody(set_enabled_body));
  table.serve("telegram_live_media", app::AsyncBody(media));
}

}  // namespace ostrel::telegram_helper
