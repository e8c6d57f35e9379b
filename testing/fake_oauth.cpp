#include "testing/fake_oauth.h"

#include <cctype>
#include <regex>

#include "core/crypto.h"
#include "core/json.h"
#include "core/uuid.h"

namespace ostrel::testing {

namespace {

using json::Json;

constexpr char kSignInScope[] = "openid email context.read desktop.session offline_access";
constexpr char kToolsScope[] =
    "openid email desktop.actions context.calendar.read context.calendar.write context.people.read "
    "context.people.write context.moments.write offline_access";

FakeAccountService::Response text(unsigned status, std::string body) {
  return FakeAccountService::Response{status, std::move(body), {{"Content-Type", "text/plain"}}, {}};
}

FakeAccountService::Response oauth_error(unsigned status, const std::string& error) {
  return FakeAccountService::json(status, {{"error", error}});
}

FakeAccountService::Response redirect(const std::string& location) {
  return FakeAccountService::Response{302, "", {{"Location", location}}, {}};
}

std::string encode(const std::string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// RFC 7636: BASE64URL-ENCODE(SHA256(ASCII(code_verifier))), written out
// here rather than borrowed, so that the check stands on its own.
std::string s256(const std::string& verifier) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  auto digest = crypto::sha256(crypto::as_bytes(verifier));
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (std::uint8_t byte : digest) {
    bits = bits << 8 | byte;
    count += 8;
    while (count >= 6) {
      count -= 6;
      out += kDigits[(bits >> count) & 63];
    }
  }
  if (count > 0) out += kDigits[(bits << (6 - count)) & 63];
  return out;
}

std::string field(const std::map<std::string, std::string>& fields, const std::string& name) {
  auto it = fields.find(name);
  return it == fields.end() ? std::string() : it->second;
}

std::int64_t unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::optional<std::string> json_text(const Json& body, const char* name) {
  if (!body.is_object()) return std::nullopt;
  auto it = body.find(name);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

FakeOAuth::FakeOAuth(FakeAccountService& service) : service_(service), tools_scope_(kToolsScope) {
  route("POST", "/api/oauth/register", &FakeOAuth::register_client);
  route("GET", "/oauth/authorize", &FakeOAuth::authorize);
  route("GET", "/api/auth/google", &FakeOAuth::google);
  route("POST", "/api/auth/desktop/sign-in", &FakeOAuth::password_sign_in);
  route("POST", "/api/oauth/token", &FakeOAuth::token_endpoint);
  route("POST", "/api/oauth/revoke", &FakeOAuth::revoke);
  route("GET", "/api/oauth/userinfo", &FakeOAuth::user_info);
  route("POST", "/api/v1/desktop/tools-grant", &FakeOAuth::tools_grant);
  route("POST", "/api/v1/desktop/session", &FakeOAuth::web_session);
  route("DELETE", "/api/v1/desktop/session", &FakeOAuth::end_web_session);
}

void FakeOAuth::route(const std::string& method, const std::string& path,
                      Response (FakeOAuth::*handler)(const Request&)) {
  service_.on(method, path, [this, path, handler](const Request& r) {
    Response response = (this->*handler)(r);
    std::function<void()> changed;
    {
      std::lock_guard guard(lock_);
      if (auto it = delays_.find(path); it != delays_.end()) response.delay = it->second;
      changed = changed_;
    }
    if (changed) changed();
    return response;
  });
}

void FakeOAuth::set_delay(const std::string& path, std::chrono::milliseconds delay) {
  std::lock_guard guard(lock_);
  delays_[path] = delay;
}

void FakeOAuth::add_account(Account account) {
  std::lock_guard guard(lock_);
  secrets_.push_back(account.password);
  std::string sub = account.sub;
  accounts_[sub] = std::move(account);
}

void FakeOAuth::set_browser_account(std::string sub) {
  std::lock_guard guard(lock_);
  browser_account_ = std::move(sub);
}

void FakeOAuth::set_consent(Consent consent) {
  std::lock_guard guard(lock_);
  consent_ = std::move(consent);
}

void FakeOAuth::set_expires_in(std::uint64_t seconds) {
  std::lock_guard guard(lock_);
  expires_in_ = seconds;
}

void FakeOAuth::enforce_expiry(bool on) {
  std::lock_guard guard(lock_);
  enforce_expiry_ = on;
}

void FakeOAuth::set_tools_grant_status(std::optional<unsigned> status) {
  std::lock_guard guard(lock_);
  tools_status_ = status;
}

void FakeOAuth::set_tools_scope(std::string scope) {
  std::lock_guard guard(lock_);
  tools_scope_ = std::move(scope);
}

int FakeOAuth::registrations() {
  std::lock_guard guard(lock_);
  return static_cast<int>(clients_.size());
}

std::vector<std::string> FakeOAuth::client_ids() {
  std::lock_guard guard(lock_);
  std::vector<std::string> ids;
  for (const auto& [id, client] : clients_) ids.push_back(id);
  return ids;
}

std::vector<std::string> FakeOAuth::revoked() {
  std::lock_guard guard(lock_);
  return revoked_;
}

std::optional<FakeOAuth::Token> FakeOAuth::token(const std::string& value) {
  std::lock_guard guard(lock_);
  auto it = tokens_.find(value);
  if (it == tokens_.end()) return std::nullopt;
  return it->second;
}

std::vector<FakeOAuth::Token> FakeOAuth::tokens_of(const std::string& sub) {
  std::lock_guard guard(lock_);
  std::vector<Token> out;
  for (const auto& value : issued_order_) {
    if (tokens_[value].sub == sub) out.push_back(tokens_[value]);
  }
  return out;
}

std::vector<std::string> FakeOAuth::secrets() {
  std::lock_guard guard(lock_);
  return secrets_;
}

int FakeOAuth::exchanges() {
  std::lock_guard guard(lock_);
  return exchanges_;
}

json::Json FakeOAuth::snapshot() {
  std::lock_guard guard(lock_);
  Json clients = Json::object();
  for (const auto& [id, client] : clients_) {
    clients[id] = {{"redirect_uris", client.redirect_uris}, {"scope", client.scope}};
  }
  Json accounts = Json::array();
  for (const auto& [sub, a] : accounts_) {
    accounts.push_back({{"sub", a.sub},
                        {"email", a.email ? Json(*a.email) : Json(nullptr)},
                        {"username", a.username},
                        {"password", a.password},
                        {"browser_only", a.browser_only}});
  }
  Json tokens = Json::array();
  for (const auto& value : issued_order_) {
    const Token& t = tokens_[value];
    if (t.revoked) continue;
    tokens.push_back({{"value", t.value}, {"client_id", t.client_id}, {"sub", t.sub}, {"scope", t.scope},
                      {"resource", t.resource}, {"refresh", t.refresh}, {"expires_at", t.expires_at}});
  }
  return {{"clients", clients}, {"accounts", accounts}, {"tokens", tokens}};
}

void FakeOAuth::restore(const json::Json& state) {
  std::map<std::string, Client> clients;
  for (const auto& [id, c] : state.at("clients").items()) {
    clients[id] = Client{c.at("redirect_uris").get<std::vector<std::string>>(), c.at("scope").get<std::string>()};
  }
  std::map<std::string, Account> accounts;
  for (const auto& a : state.at("accounts")) {
    Account account{a.at("sub").get<std::string>(), std::nullopt, a.at("username").get<std::string>(),
                    a.at("password").get<std::string>(), a.at("browser_only").get<bool>()};
    if (a.at("email").is_string()) account.email = a.at("email").get<std::string>();
    accounts[account.sub] = std::move(account);
  }
  std::map<std::string, Token> tokens;
  std::vector<std::string> order;
  for (const auto& t : state.at("tokens")) {
    Token token{t.at("value").get<std::string>(), t.at("client_id").get<std::string>(), t.at("sub").get<std::string>(),
                t.at("scope").get<std::string>(), t.at("resource").get<std::string>(), t.at("refresh").get<bool>(),
                false};
    if (auto end = t.find("expires_at"); end != t.end()) token.expires_at = end->get<std::int64_t>();
    order.push_back(token.value);
    tokens[token.value] = std::move(token);
  }
  std::lock_guard guard(lock_);
  clients_ = std::move(clients);
  accounts_ = std::move(accounts);
  tokens_ = std::move(tokens);
  issued_order_ = std::move(order);
}

void FakeOAuth::on_change(std::function<void()> changed) {
  std::lock_guard guard(lock_);
  changed_ = std::move(changed);
}

std::optional<std::string> FakeOAuth::web_session_owner(const std::string& cookie) {
  std::lock_guard guard(lock_);
  auto it = web_cookies_.find(cookie);
  if (it == web_cookies_.end()) return std::nullopt;
  auto session = logout_tokens_.find(it->second);
  if (session == logout_tokens_.end()) return std::nullopt;
  return session->second;
}

std::pair<std::string, std::string> FakeOAuth::issue(const std::string& client_id, const std::string& sub,
                                                     const std::string& scope, const std::string& resource) {
  std::lock_guard guard(lock_);
  auto body = Json::parse(issue_pair(client_id, sub, scope, resource).body);
  return {body["access_token"], body["refresh_token"]};
}

std::string FakeOAuth::random_text(const char* prefix) {
  return prefix + uuid::simple(*uuid::random()).substr(0, 24) + std::to_string(++counter_);
}

bool FakeOAuth::redirect_allowed(const Client& client, const std::string& redirect_uri) const {
  // RFC 8252: a loopback redirect may come back on any port.
  static const std::regex kLoopback(R"(^http://127\.0\.0\.1:[0-9]+(/.*)$)");
  std::smatch asked;
  for (const auto& registered : client.redirect_uris) {
    if (registered == redirect_uri) return true;
    std::smatch known;
    if (std::regex_match(registered, known, kLoopback) && std::regex_match(redirect_uri, asked, kLoopback) &&
        known[1] == asked[1]) {
      return true;
    }
  }
  return false;
}

std::string FakeOAuth::new_code(Code code) {
  std::string value = random_text("code_");
  secrets_.push_back(value);
  codes_[value] = std::move(code);
  return value;
}

FakeAccountService::Response FakeOAuth::issue_pair(const std::string& client_id, const std::string& sub,
                                                   const std::string& scope, const std::string& resource) {
  Token access{random_text("at_"), client_id, sub, scope, resource, false, false};
  Token refresh{random_text("rt_"), client_id, sub, scope, resource, true, false};
  if (enforce_expiry_) access.expires_at = unix_seconds() + static_cast<std::int64_t>(expires_in_);
  for (const Token* t : {&access, &refresh}) {
    tokens_[t->value] = *t;
    issued_order_.push_back(t->value);
    secrets_.push_back(t->value);
  }
  Json body = {{"access_token", access.value},
               {"refresh_token", refresh.value},
               {"expires_in", expires_in_},
               {"token_type", "Bearer"}};
  if (!consent_.omit_scope) body["scope"] = scope;
  return FakeAccountService::json(200, body);
}

std::optional<std::string> FakeOAuth::bearer_owner(const Request& r) {
  std::lock_guard guard(lock_);
  const Token* token = bearer(r);
  if (token == nullptr) return std::nullopt;
  return token->sub;
}

const FakeOAuth::Token* FakeOAuth::bearer(const Request& r) {
  std::string header = r.header("authorization");
  if (!header.starts_with("Bearer ")) return nullptr;
  auto it = tokens_.find(header.substr(7));
  if (it == tokens_.end() || it->second.refresh || it->second.revoked) return nullptr;
  if (it->second.expires_at != 0 && it->second.expires_at <= unix_seconds()) return nullptr;
  return &it->second;
}

std::optional<FakeOAuth::Token> FakeOAuth::bearer_token(const Request& r) {
  std::lock_guard guard(lock_);
  const Token* token = bearer(r);
  if (token == nullptr) return std::nullopt;
  return *token;
}

FakeAccountService::Response FakeOAuth::register_client(const Request& r) {
  auto body = json::parse_strict(r.body);
  if (!body || !body->is_object()) return oauth_error(400, "invalid_client_metadata");
  auto method = json_text(*body, "token_endpoint_auth_method");
  auto uris = body->find("redirect_uris");
  if (method != "none" || uris == body->end() || !uris->is_array() || uris->empty()) {
    return oauth_error(400, "invalid_client_metadata");
  }
  Client client;
  for (const auto& uri : *uris) {
    if (!uri.is_string()) return oauth_error(400, "invalid_redirect_uri");
    client.redirect_uris.push_back(uri.get<std::string>());
  }
  client.scope = json_text(*body, "scope").value_or("");
  std::lock_guard guard(lock_);
  std::string id = random_text("ostrel_client_");
  clients_[id] = client;
  return FakeAccountService::json(201, {{"client_id", id},
                                        {"token_endpoint_auth_method", "none"},
                                        {"redirect_uris", *uris},
                                        {"grant_types", {"authorization_code", "refresh_token"}},
                                        {"scope", client.scope}});
}

FakeAccountService::Response FakeOAuth::authorize(const Request& r) {
  auto q = r.query_fields();
  std::lock_guard guard(lock_);
  auto client = clients_.find(field(q, "client_id"));
  // Without a known client and redirect the browser is not sent anywhere.
  if (client == clients_.end()) return text(400, "unknown client");
  std::string redirect_uri = field(q, "redirect_uri");
  if (!redirect_allowed(client->second, redirect_uri)) return text(400, "redirect address not registered");
  std::string back = redirect_uri + "?state=" + encode(field(q, "state"));
  if (field(q, "response_type") != "code" || field(q, "code_challenge_method") != "S256" ||
      field(q, "code_challenge").size() != 43 || field(q, "scope").empty() || field(q, "resource").empty()) {
    return redirect(back + "&error=invalid_request");
  }
  if (!browser_account_) return text(401, "nobody is signed in to this browser");
  if (consent_.decline) return redirect(back + "&error=access_denied");
  Code code{client->first, redirect_uri, field(q, "code_challenge"), consent_.granted_scope.value_or(field(q, "scope")),
            field(q, "resource"), *browser_account_};
  return redirect(back + "&code=" + encode(new_code(std::move(code))));
}

FakeAccountService::Response FakeOAuth::google(const Request& r) {
  std::string back = field(r.query_fields(), "returnTo");
  if (!back.starts_with("/") || back.starts_with("//")) return text(400, "bad return address");
  return redirect(service_.issuer() + back);
}

FakeAccountService::Response FakeOAuth::password_sign_in(const Request& r) {
  auto body = json::parse_strict(r.body);
  if (!body || !body->is_object()) return oauth_error(400, "invalid_request");
  std::string identifier = json_text(*body, "identifier").value_or("");
  std::string password = json_text(*body, "password").value_or("");
  std::string redirect_uri = json_text(*body, "redirect_uri").value_or("");
  std::string challenge = json_text(*body, "code_challenge").value_or("");
  std::lock_guard guard(lock_);
  secrets_.push_back(password);
  auto client = clients_.find(json_text(*body, "client_id").value_or(""));
  if (client == clients_.end() || !redirect_allowed(client->second, redirect_uri) || challenge.size() != 43) {
    return oauth_error(400, "invalid_request");
  }
  const Account* account = nullptr;
  for (const auto& [sub, a] : accounts_) {
    if (identifier == a.username || (a.email && identifier == *a.email)) account = &a;
  }
  if (account == nullptr || account->password != password) return oauth_error(401, "invalid_credentials");
  if (account->browser_only) return oauth_error(403, "browser_sign_in_required");
  Code code{client->first, redirect_uri, challenge, consent_.granted_scope.value_or(kSignInScope),
            service_.issuer() + "/api/v1", account->sub};
  return FakeAccountService::json(200, {{"code", new_code(std::move(code))}});
}

FakeAccountService::Response FakeOAuth::token_endpoint(const Request& r) {
  auto form = r.form();
  std::lock_guard guard(lock_);
  std::string grant_type = field(form, "grant_type");
  if (grant_type == "authorization_code") {
    secrets_.push_back(field(form, "code_verifier"));
    auto code = codes_.find(field(form, "code"));
    if (code == codes_.end() || code->second.used) return oauth_error(400, "invalid_grant");
    code->second.used = true;  // single use, whatever follows
    const Code& c = code->second;
    if (field(form, "client_id") != c.client_id || field(form, "redirect_uri") != c.redirect_uri ||
        s256(field(form, "code_verifier")) != c.challenge) {
      return oauth_error(400, "invalid_grant");
    }
    if (field(form, "resource") != c.resource) return oauth_error(400, "invalid_target");
    ++exchanges_;
    return issue_pair(c.client_id, c.sub, c.scope, c.resource);
  }
  if (grant_type == "refresh_token") {
    auto refresh = tokens_.find(field(form, "refresh_token"));
    if (refresh == tokens_.end() || !refresh->second.refresh || refresh->second.revoked ||
        refresh->second.client_id != field(form, "client_id")) {
      return oauth_error(400, "invalid_grant");
    }
    refresh->second.revoked = true;  // rotation
    Token old = refresh->second;
    return issue_pair(old.client_id, old.sub, old.scope, old.resource);
  }
  return oauth_error(400, "unsupported_grant_type");
}

FakeAccountService::Response FakeOAuth::revoke(const Request& r) {
  auto form = r.form();
  std::lock_guard guard(lock_);
  std::string value = field(form, "token");
  revoked_.push_back(value);
  if (auto it = tokens_.find(value); it != tokens_.end() && it->second.client_id == field(form, "client_id")) {
    it->second.revoked = true;
  }
  return text(200, "");  // RFC 7009: unknown tokens are answered alike
}

FakeAccountService::Response FakeOAuth::user_info(const Request& r) {
  std::lock_guard guard(lock_);
  const Token* token = bearer(r);
  if (token == nullptr) return oauth_error(401, "invalid_token");
  auto account = accounts_.find(token->sub);
  Json email = account != accounts_.end() && account->second.email ? Json(*account->second.email) : Json(nullptr);
  return FakeAccountService::json(200, {{"sub", token->sub}, {"email", email}});
}

FakeAccountService::Response FakeOAuth::tools_grant(const Request& r) {
  auto body = json::parse_strict(r.body);
  std::lock_guard guard(lock_);
  const Token* token = bearer(r);
  if (token == nullptr || token->scope.find("desktop.session") == std::string::npos) {
    return oauth_error(401, "invalid_token");
  }
  if (tools_status_) return oauth_error(*tools_status_, "tools_grant");
  if (!body || !body->is_object()) return oauth_error(400, "invalid_request");
  auto client = clients_.find(json_text(*body, "client_id").value_or(""));
  std::string redirect_uri = json_text(*body, "redirect_uri").value_or("");
  std::string challenge = json_text(*body, "code_challenge").value_or("");
  if (client == clients_.end() || !redirect_allowed(client->second, redirect_uri) || challenge.size() != 43) {
    return oauth_error(400, "invalid_request");
  }
  Code code{client->first, redirect_uri, challenge, tools_scope_, tool_endpoint(), token->sub};
  return FakeAccountService::json(200, {{"code", new_code(std::move(code))}});
}

FakeAccountService::Response FakeOAuth::web_session(const Request& r) {
  std::lock_guard guard(lock_);
  const Token* token = bearer(r);
  if (token == nullptr) return oauth_error(401, "invalid_token");
  std::string logout = random_text("logout_");
  std::string cookie = random_text("cookie_");
  secrets_.push_back(logout);
  secrets_.push_back(cookie);
  logout_tokens_[logout] = token->sub;
  web_cookies_[cookie] = logout;
  return FakeAccountService::json(
      200, {{"owner", token->sub}, {"cookies", {{{"name", "ostrel-auth"}, {"value", cookie}}}}, {"logoutToken", logout}});
}

FakeAccountService::Response FakeOAuth::end_web_session(const Request& r) {
  std::lock_guard guard(lock_);
  std::string header = r.header("authorization");
  if (!header.starts_with("Bearer ") || logout_tokens_.erase(header.substr(7)) == 0) {
    return oauth_error(401, "invalid_token");
  }
  std::erase_if(web_cookies_, [&](const auto& entry) { return entry.second == header.substr(7); });
  return text(204, "");
}

}  // namespace ostrel::testing
