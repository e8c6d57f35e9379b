#include "desktop/sources/telegram_helper/telegram_protocol.h"

#include <algorithm>

#include "core/bytes.h"
#include "core/crypto.h"
#include "desktop/sources/helper_supervisor/helper_lines.h"

namespace ostrel::telegram_helper {

namespace {

using helper_supervisor::Classified;
using helper_supervisor::MessageEvent;
using helper_supervisor::SendResult;
using helper_supervisor::StatusEvent;
using helper_supervisor::Violation;
using std::unexpected;

constexpr char kAccountLabel[] = "ostrel-telegram-account-binding:v1";
constexpr std::size_t kMaxSecretLine = 65'536;
constexpr std::uint64_t kMaxPeers = 5'000;
constexpr std::int64_t kFirstPeerTime = 946'684'800;      // 2000-01-01
constexpr std::int64_t kPeerTimeEnd = 253'402'300'800;    // 10000-01-01

std::string fail(const char* code) { return code; }

bool lower_hex(std::string_view text, std::size_t size) {
  return text.size() == size &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool in(std::string_view text, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), text) != set.end();
}

// A required text from a fixed set.
Checked<std::string> choice(const Json& object, std::string_view key, std::initializer_list<std::string_view> set) {
  auto value = req_str(object, key);
  if (value && !in(*value, set)) return unexpected(fail("unknown_value"));
  return value;
}

Checked<std::optional<std::string>> opt_choice(const Json& object, std::string_view key,
                                               std::initializer_list<std::string_view> set) {
  auto value = opt_str(object, key);
  if (value && *value && !in(**value, set)) return unexpected(fail("unknown_value"));
  return value;
}

Checked<bool> required_bool(const Json& object, std::string_view key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_boolean()) return unexpected(fail("bad_type"));
  return found->get<bool>();
}

#define TRY(expr)                                 \
  if (auto checked_ = (expr); !checked_) {        \
    return unexpected(std::move(checked_.error())); \
  }

Checked<Json> status_line(const Json& line) {
  if (auto bad = only_keys(line, {"type", "state", "account"})) return unexpected(*bad);
  auto state = choice(line, "state", {"stopped", "connected", "auth_lost", "connecting", "logged_out", "flood_wait",
                                      "disconnected", "reconnecting", "not_authorized"});
  TRY(state);
  auto account = opt_str(line, "account");
  TRY(account);
  if (*account && (*state != "connected" || !valid_user_id(**account))) return unexpected(fail("bad_account"));
  return line;
}

Checked<Json> login_line(const Json& line) {
  if (auto bad = only_keys(line, {"type", "state", "via", "hint", "code"})) return unexpected(*bad);
  auto state = choice(line, "state", {"failed", "code_sent", "authorized", "password_required"});
  TRY(state);
  TRY(opt_choice(line, "via", {"app", "sms", "call", "email", "other", "fragment", "flash_call", "missed_call"}));
  auto hint = opt_str(line, "hint");
  TRY(hint);
  if (*hint && ((*hint)->empty() || !clean_name(**hint, 128))) return unexpected(fail("bad_hint"));
  TRY(opt_choice(line, "code", {"network", "timeout", "flood_wait", "unexpected", "api_invalid", "phone_banned",
                                "code_invalid", "code_expired", "phone_invalid", "srp_unsupported",
                                "password_invalid", "sign_up_required"}));
  bool via = line.contains("via"), has_hint = line.contains("hint"), code = line.contains("code");
  bool shaped = *state == "code_sent"           ? via && !has_hint && !code
                : *state == "password_required" ? !via && !code
                : *state == "authorized"        ? !via && !has_hint && !code
                                                : code && !has_hint && !via;
  if (!shaped) return unexpected(fail("bad_shape"));
  return line;
}

Checked<Json> history_line(const Json& line) {
  if (auto bad = only_keys(line, {"type", "conversations", "messages", "done"})) return unexpected(*bad);
  TRY(required_bool(line, "done"));
  TRY(uint_field(line, "conversations", 4'294'967'296ULL));
  TRY(uint_field(line, "messages", 1'099'511'627'776ULL));
  return line;
}

Checked<Json> peer_of(const Json& peer) {
  if (!peer.is_object()) return unexpected(fail("bad_type"));
  if (auto bad = only_keys(peer, {"id", "name", "lastAt", "phone", "username"})) return unexpected(*bad);
  auto id = req_str(peer, "id");
  TRY(id);
  auto name = req_str(peer, "name");
  TRY(name);
  if (!valid_user_id(*id)) return unexpected(fail("bad_peer"));
  if (!clean_name(*name, 128)) return unexpected(fail("bad_name"));
  Json out{{"id", *id}, {"name", *name}};
  auto phone = opt_str(peer, "phone");
  TRY(phone);
  if (*phone && !valid_peer_phone(**phone)) return unexpected(fail("bad_phone"));
  if (*phone) out["phone"] = **phone;
  auto username = opt_str(peer, "username");
  TRY(username);
  if (*username && !valid_username(**username)) return unexpected(fail("bad_name"));
  if (*username) out["username"] = **username;
  if (auto last = peer.find("lastAt"); last != peer.end() && !last->is_null()) {
    if (!last->is_number()) return unexpected(fail("bad_type"));
    if (last->is_number_float()) return unexpected(fail("bad_time"));
    bool in_range = last->is_number_unsigned() ? last->get<std::uint64_t>() < std::uint64_t(kPeerTimeEnd)
                                               : last->get<std::int64_t>() < kPeerTimeEnd;
    if (!in_range || last->get<std::int64_t>() < kFirstPeerTime) return unexpected(fail("bad_time"));
    out["lastAt"] = last->get<std::int64_t>();
  }
  return out;
}

Checked<Json> peers_line(const Json& line) {
  if (auto bad = only_keys(line, {"type", "reset", "peers"})) return unexpected(*bad);
  auto reset = required_bool(line, "reset");
  TRY(reset);
  auto found = line.find("peers");
  if (found == line.end() || !found->is_array()) return unexpected(fail("bad_type"));
  if (found->size() > 500) return unexpected(fail("too_many"));
  Json peers = Json::array();
  for (const auto& element : *found) {
    auto peer = peer_of(element);
    TRY(peer);
    peers.push_back(std::move(*peer));
  }
  return Json{{"type", "peers"}, {"reset", *reset}, {"peers", std::move(peers)}};
}

Checked<Json> stats_line(const Json& line) {
  if (auto bad = only_keys(line, {"type", "emitted", "skipped"})) return unexpected(*bad);
  TRY(uint_field(line, "emitted", kMaxSafeInteger));
  auto skipped = line.find("skipped");
  if (skipped == line.end() || !skipped->is_object()) return unexpected(fail("bad_type"));
  for (const auto& [reason, count] : skipped->items()) {
    if (!in(reason, {"bot", "self", "scam", "group", "empty", "secret", "channel", "service", "sticker", "too_long",
                     "protected", "ineligible", "unsupported", "auto_delete", "unknown_peer", "self_destruct",
                     "delete_unknown", "history_window", "service_account", "custom_reaction", "deleted_account",
                     "chat_auto_delete", "ephemeral_reaction"})) {
      return unexpected(fail("unknown_value"));
    }
    if (!count.is_number_unsigned() || count.get<std::uint64_t>() > kMaxSafeInteger) {
      return unexpected(fail("bad_number"));
    }
  }
  return line;
}

Checked<Json> error_line(const Json& line) {
  if (auto bad = only_keys(line, {"type", "code"})) return unexpected(*bad);
  TRY(choice(line, "code", {"protocol", "store_key", "store_corrupt", "account_locked", "api_credentials",
                            "store_unavailable", "account_dir_unavailable"}));
  return line;
}

Checked<std::string> request_id(const Json& line) {
  auto id = req_str(line, "id");
  if (id && !valid_request_id(*id)) return unexpected(fail("bad_id"));
  return id;
}

Checked<Json> send_result_line(const Json& line) {
  if (auto bad = only_keys(line, {"type", "id", "state", "messageId"})) return unexpected(*bad);
  TRY(request_id(line));
  auto state = choice(line, "state", {"unknown", "not_started", "submitted"});
  TRY(state);
  auto message = opt_str(line, "messageId");
  TRY(message);
  if (*message && (*state != "submitted" || !valid_message_id(**message))) return unexpected(fail("bad_id"));
  return line;
}

Checked<Json> download_result_line(const Json& line) {
  if (auto bad = only_keys(line, {"type", "id", "state", "mime", "bytes", "sha256", "file", "reason"})) {
    return unexpected(*bad);
  }
  TRY(request_id(line));
  auto state = req_str(line, "state");
  TRY(state);
  if (*state == "ready") {
    if (line.contains("reason")) return unexpected(fail("bad_shape"));
    auto mime = req_str(line, "mime");
    TRY(mime);
    if (!valid_mime(*mime)) return unexpected(fail("bad_mime"));
    auto bytes = uint_field(line, "bytes", 26'214'400);
    TRY(bytes);
    if (*bytes == 0) return unexpected(fail("bad_number"));
    auto sha = req_str(line, "sha256");
    TRY(sha);
    if (!lower_hex(*sha, 64)) return unexpected(fail("bad_hash"));
    auto file = req_str(line, "file");
    TRY(file);
    if (*file != "media/" + *sha + "." + media_extension(*mime)) return unexpected(fail("bad_path"));
    return line;
  }
  if (*state == "retry") {
    if (auto bad = only_keys(line, {"type", "id", "state"})) return unexpected(*bad);
    return line;
  }
  if (*state == "unavailable") {
    if (auto bad = only_keys(line, {"type", "id", "state", "reason"})) return unexpected(*bad);
    TRY(choice(line, "reason", {"expired", "too_large", "download_failed", "unsupported_type"}));
    return line;
  }
  return unexpected(fail("unknown_value"));
}

Checked<Json> view_result_line(const Json& line) {
  if (auto bad = only_keys(line, {"type", "id", "state", "messages", "more"})) return unexpected(*bad);
  auto id = request_id(line);
  TRY(id);
  auto state = req_str(line, "state");
  TRY(state);
  if (*state != "ok") {
    if (auto bad = only_keys(line, {"type", "id", "state"})) return unexpected(*bad);
    if (!in(*state, {"busy", "unavailable", "unknown_chat", "not_connected"})) return unexpected(fail("unknown_value"));
    return Json{{"type", "view_result"}, {"id", *id}, {"state", *state}, {"messages", Json::array()}, {"more", false}};
  }
  auto messages = line.find("messages");
  if (messages == line.end() || !messages->is_array()) return unexpected(fail("bad_type"));
  if (messages->size() > 100) return unexpected(fail("too_many"));
  auto more = required_bool(line, "more");
  TRY(more);
  Json views = Json::array();
  for (const auto& row : *messages) {
    auto view = view_message(row);
    TRY(view);
    views.push_back(std::move(*view));
  }
  return Json{{"type", "view_result"}, {"id", *id}, {"state", "ok"}, {"messages", std::move(views)}, {"more", *more}};
}

#undef TRY

std::optional<LoginStep> step_of(std::string_view name) {
  if (name == "phone") return LoginStep::Phone;
  if (name == "code") return LoginStep::Code;
  if (name == "password") return LoginStep::Password;
  return std::nullopt;
}

bool valid_login_value(LoginStep step, std::string_view value) {
  switch (step) {
    case LoginStep::Phone:
      return valid_phone(value);
    case LoginStep::Code:
      return value.size() >= 4 && value.size() <= 8 &&
             std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    case LoginStep::Password:
      return !value.empty() && value.size() <= 256 && value.find('\0') == std::string_view::npos;
    case LoginStep::None:
      return false;
  }
  return false;
}

}  // namespace

std::string_view mode_name(Mode mode) {
  switch (mode) {
    case Mode::Start:
      return "start";
    case Mode::Login:
      return "login";
    case Mode::Logout:
      return "logout";
  }
  return "start";
}

std::optional<std::string_view> step_name(LoginStep step) {
  switch (step) {
    case LoginStep::Phone:
      return "phone";
    case LoginStep::Code:
      return "code";
    case LoginStep::Password:
      return "password";
    case LoginStep::None:
      return std::nullopt;
  }
  return std::nullopt;
}

LoginStep next_step(std::string_view state, std::optional<std::string_view> code, LoginStep submitted) {
  if (state == "code_sent") return LoginStep::Code;
  if (state == "password_required") return LoginStep::Password;
  if (state != "failed") return LoginStep::None;
  if (!code) return submitted;
  if (*code == "timeout") return LoginStep::None;
  if (*code == "code_invalid") return LoginStep::Code;
  if (in(*code, {"code_expired", "phone_banned", "phone_invalid", "sign_up_required"})) return LoginStep::Phone;
  if (*code == "password_invalid") return LoginStep::Password;
  return submitted;
}

Secrets::Secrets(std::string key, std::string api_hash, std::int64_t api_id)
    : key(std::move(key)), api_hash(std::move(api_hash)), api_id(api_id) {}

Secrets::~Secrets() {
  wipe(key);
  wipe(api_hash);
}

bool valid_store_key(std::string_view text) { return lower_hex(text, 64); }
bool valid_api_hash(std::string_view text) { return lower_hex(text, 32); }

std::optional<std::string> precheck(const Secrets& secrets) {
  if (!valid_store_key(secrets.key)) return "store_key";
  if (secrets.api_id < 1 || secrets.api_id > 2'147'483'647 || !valid_api_hash(secrets.api_hash)) {
    return "credentials_missing";
  }
  return std::nullopt;
}

std::string account_hash(std::string_view account) {
  std::string message(kAccountLabel);
  message.push_back('\0');
  message.append(account);
  return crypto::sha256_hex(message);
}

std::string opening_line(Mode mode, const Secrets& secrets, bool send, std::int64_t history_from) {
  std::string out;
  json::OrderedWriter writer(out);
  writer.begin_object().text_member("apiHash", secrets.api_hash).integer_member("apiId", secrets.api_id);
  if (mode == Mode::Start) writer.integer_member("historyFrom", history_from);
  writer.text_member("key", secrets.key).integer_member("protocol", 1);
  if (mode == Mode::Start && send) writer.member("send", true);
  writer.text_member("type", mode_name(mode)).end_object();
  out.push_back('\n');
  return out;
}

Json login_input(LoginStep kind, std::string value) {
  Json input{{"login", std::string(step_name(kind).value_or(""))}, {"value", std::move(value)}};
  return input;
}

Json view_request(std::string id, std::string peer, std::string before) {
  return Json{{"type", "view"}, {"id", std::move(id)}, {"peer", std::move(peer)}, {"before", std::move(before)}};
}

Json download_request(std::string id, std::string peer, std::string msg) {
  return Json{{"type", "download"}, {"id", std::move(id)}, {"peer", std::move(peer)}, {"msg", std::move(msg)}};
}

bool valid_hello(std::string_view line) {
  auto value = json::parse_strict(line);
  if (!value) return false;
  Json expected{{"type", "hello"},
                {"protocol", 1},
                {"capabilities", {{"receive", true}, {"history", true}, {"login", true}, {"send", true}, {"media", true}}}};
  const Json& protocol = value->is_object() && value->contains("protocol") ? (*value)["protocol"] : Json();
  return *value == expected && protocol.is_number_integer();
}

Checked<Json> validate_line(std::string_view line) {
  if (line.size() > helper_supervisor::kMaxLineBytes) return unexpected(fail("too_long"));
  auto value = json::parse_strict(line);
  if (!value) return unexpected(fail("not_json"));
  if (!value->is_object()) return unexpected(fail("not_object"));
  auto type = req_str(*value, "type");
  if (!type) return unexpected(type.error());
  if (*type == "status") return status_line(*value);
  if (*type == "login") return login_line(*value);
  if (*type == "message") {
    auto row = message_row(*value);
    if (!row) return unexpected(row.error());
    return Json{{"type", "message"}, {"row", std::move(*row)}};
  }
  if (*type == "history") return history_line(*value);
  if (*type == "peers") return peers_line(*value);
  if (*type == "stats") return stats_line(*value);
  if (*type == "error") return error_line(*value);
  if (*type == "send_result") return send_result_line(*value);
  if (*type == "download_result") return download_result_line(*value);
  if (*type == "view_result") return view_result_line(*value);
  return unexpected(fail("unknown_type"));
}

TelegramRun::TelegramRun(Mode mode, Secrets secrets, std::int64_t history_from)
    : mode_(mode), secrets_(std::move(secrets)), history_from_(history_from),
      login_step_(mode == Mode::Login ? LoginStep::Phone : LoginStep::None) {}

std::expected<void, std::string> TelegramRun::validate_hello(std::string_view line) {
  if (!json::parse_strict(line)) return unexpected(fail("not_json"));
  if (!valid_hello(line)) return unexpected(fail("bad_hello"));
  return {};
}

std::string TelegramRun::opening_line(bool send_permit) {
  return telegram_helper::opening_line(mode_, secrets_, send_permit, history_from_);
}

std::expected<std::optional<std::string>, std::string> TelegramRun::input_line(const Json& input) {
  using Line = std::optional<std::string>;
  if (!input.is_object()) return Line();
  if (input.contains("login")) {
    auto kind = input["login"].is_string() ? step_of(input["login"].get_ref<const std::string&>()) : std::nullopt;
    const Json& value = input.value("value", Json());
    if (mode_ != Mode::Login || !kind || login_step_ != *kind || !value.is_string() ||
        !valid_login_value(*kind, value.get_ref<const std::string&>())) {
      return Line();
    }
    login_step_ = LoginStep::None;
    submitted_ = *kind;
    std::string name(*step_name(*kind));
    std::string line;
    json::OrderedWriter(line).begin_object().text_member("type", name).text_member(name, value.get_ref<const std::string&>()).end_object();
    line.push_back('\n');
    if (line.size() > kMaxSecretLine) {
      wipe(line);
      return unexpected(fail("too_long"));
    }
    return Line(std::move(line));
  }
  if (mode_ != Mode::Start) return Line();
  auto text = [&](const char* key) -> std::string {
    auto found = input.find(key);
    return found != input.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  std::string type = text("type"), id = text("id"), peer = text("peer");
  if (!valid_request_id(id) || !valid_user_id(peer)) return Line();
  if (type == "view") {
    std::string before = text("before");
    if (before != "0" && !valid_message_id(before)) return Line();
    return Line(json::dump(Json{{"before", before}, {"id", id}, {"peer", peer}, {"type", "view"}}) + "\n");
  }
  if (type == "download") {
    std::string msg = text("msg");
    if (!valid_message_id(msg)) return Line();
    return Line(json::dump(Json{{"id", id}, {"msg", msg}, {"peer", peer}, {"type", "download"}}) + "\n");
  }
  return Line();
}

bool TelegramRun::valid_send(const helper_supervisor::SendRequest& request) {
  return valid_request_id(request.id) && valid_user_id(request.to) && valid_send_text(request.text);
}

std::expected<Json, std::string> TelegramRun::validate_line(std::string_view line) {
  return telegram_helper::validate_line(line);
}

Classified TelegramRun::classify(const Json& event) {
  const std::string& type = event["type"].get_ref<const std::string&>();
  bool start = mode_ == Mode::Start;
  if (type == "login" && mode_ != Mode::Login) return Violation{"login line outside a sign-in"};
  if (!start && in(type, {"message", "history", "peers", "download_result", "view_result"})) {
    return Violation{type + " line outside a start run"};
  }
  if (type == "send_result") return SendResult{event["id"], event["state"]};
  if (type == "message") {
    Json row = event["row"];
    row["peer"] = std::string(kPeerPrefix) + row["peer"].get<std::string>();
    std::uint64_t seq = row["seq"];
    return MessageEvent{std::move(row), seq};
  }
  StatusEvent status{event, std::nullopt, std::nullopt};
  if (type == "status") {
    const std::string& state = event["state"].get_ref<const std::string&>();
    status.connected = state == "connected";
    if (mode_ == Mode::Logout) {
      if (event.contains("account")) return Violation{"account in a sign-out run"};
      if (state == "logged_out") logged_out_ = true;
    } else if (event.contains("account")) {
      status.account = event["account"].get<std::string>();
    }
  } else if (type == "login") {
    const std::string& state = event["state"].get_ref<const std::string&>();
    if (state == "authorized") {
      authorized_ = true;
      login_step_ = LoginStep::None;
    } else {
      std::optional<std::string_view> code;
      if (event.contains("code")) code = event["code"].get_ref<const std::string&>();
      login_step_ = next_step(state, code, submitted_);
    }
  } else if (type == "peers") {
    std::uint64_t count = event["peers"].size();
    peer_total_ = event["reset"].get<bool>() ? count : peer_total_ + count;
    if (peer_total_ > kMaxPeers) return Violation{"more peers than a run may report"};
  }
  return status;
}

std::string TelegramRun::account_hash(std::string_view account) { return telegram_helper::account_hash(account); }

std::optional<std::string> TelegramRun::precheck_label() { return precheck(secrets_); }

}  // namespace ostrel::telegram_helper
