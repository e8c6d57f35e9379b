#include "desktop/account/session.h"

#include <algorithm>
#include <limits>

namespace ostrel::ostrel_account {

namespace {

void wipe_tokens(Session& s) {
  wipe(s.access_token);
  wipe(s.refresh_token);
}

// The code point at `i` and its length, or nothing for invalid UTF-8.
std::optional<std::pair<char32_t, std::size_t>> decode(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b = byte(i);
  if (b < 0x80) return std::pair<char32_t, std::size_t>{b, 1};
  std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  if (length == 0 || i + length > text.size()) return std::nullopt;
  char32_t cp = b & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  return std::pair<char32_t, std::size_t>{cp, length};
}

bool unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

Json to_json(const Identity& identity) {
  return Json{{"sub", identity.sub}, {"email", identity.email ? Json(*identity.email) : Json(nullptr)}};
}

std::optional<Identity> identity_from_json(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const Json* sub = member(value, "sub");
  if (sub == nullptr || !sub->is_string()) return std::nullopt;
  Identity identity{sub->get<std::string>(), std::nullopt};
  if (const Json* email = member(value, "email"); email != nullptr && !email->is_null()) {
    if (!email->is_string()) return std::nullopt;
    identity.email = email->get<std::string>();
  }
  return identity;
}

Session& Session::operator=(const Session& other) {
  if (this != &other) {
    wipe_tokens(*this);
    client_id = other.client_id;
    access_token = other.access_token;
    refresh_token = other.refresh_token;
    expires_at = other.expires_at;
    granted_scopes = other.granted_scopes;
    resource = other.resource;
    user = other.user;
  }
  return *this;
}

Session& Session::operator=(Session&& other) noexcept {
  if (this != &other) {
    wipe_tokens(*this);
    client_id = std::move(other.client_id);
    access_token = std::move(other.access_token);
    refresh_token = std::move(other.refresh_token);
    expires_at = other.expires_at;
    granted_scopes = std::move(other.granted_scopes);
    resource = std::move(other.resource);
    user = std::move(other.user);
  }
  return *this;
}

Session::~Session() { wipe_tokens(*this); }

bool Session::has_scope(std::string_view scope) const {
  return std::find(granted_scopes.begin(), granted_scopes.end(), scope) != granted_scopes.end();
}

SecretBytes write_session(const Session& s) {
  std::string out;
  out.reserve(256 + s.access_token.size() + s.refresh_token.size());
  // The tokens go straight from the session into `out`, which is wiped below.
  json::OrderedWriter writer(out);
  writer.begin_object()
      .text_member("client_id", s.client_id)
      .text_member("access_token", s.access_token)
      .text_member("refresh_token", s.refresh_token)
      .key("expires_at")
      .unsigned_integer(s.expires_at)
      .member("granted_scopes", s.granted_scopes)
      .text_member("resource", s.resource)
      .key("user")
      .begin_object()
      .text_member("sub", s.user.sub)
      .member("email", s.user.email ? Json(*s.user.email) : Json(nullptr))
      .end_object()
      .end_object();
  SecretBytes bytes(ByteView(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()));
  wipe(out);
  return bytes;
}

std::optional<Session> read_session(std::string_view text, std::string_view default_resource) {
  auto parsed = json::parse_strict(text);
  if (!parsed) return std::nullopt;
  Json& v = *parsed;
  std::optional<Session> result;
  auto text_of = [&v](const char* key, std::string& out) {
    const Json* m = member(v, key);
    if (m == nullptr || !m->is_string()) return false;
    out = m->get<std::string>();
    return true;
  };
  [&] {
    if (!v.is_object()) return;
    Session s;
    if (!text_of("client_id", s.client_id) || !text_of("access_token", s.access_token) ||
        !text_of("refresh_token", s.refresh_token)) {
      return;
    }
    const Json* expires = member(v, "expires_at");
    if (expires == nullptr || !expires->is_number_unsigned()) return;
    s.expires_at = expires->get<std::uint64_t>();
    if (const Json* scopes = member(v, "granted_scopes")) {
      if (!scopes->is_array()) return;
      for (const auto& scope : *scopes) {
        if (!scope.is_string()) return;
        s.granted_scopes.push_back(scope.get<std::string>());
      }
    }
    if (const Json* resource = member(v, "resource")) {
      if (!resource->is_string()) return;
      s.resource = resource->get<std::string>();
    } else {
      s.resource = std::string(default_resource);
    }
    const Json* user = member(v, "user");
    if (user == nullptr) return;
    auto identity = identity_from_json(*user);
    if (!identity) return;
    s.user = std::move(*identity);
    result = std::move(s);
  }();
  wipe_strings(v);
  return result;
}

Tokens::~Tokens() {
  wipe(access_token);
  wipe(refresh_token);
}

std::optional<Tokens> read_tokens(std::string_view body) {
  auto parsed = json::parse_strict(body);
  if (!parsed) return std::nullopt;
  Json& v = *parsed;
  std::optional<Tokens> result;
  [&] {
    if (!v.is_object()) return;
    const Json* access = member(v, "access_token");
    const Json* refresh = member(v, "refresh_token");
    const Json* expires = member(v, "expires_in");
    if (access == nullptr || !access->is_string() || refresh == nullptr || !refresh->is_string()) return;
    if (expires == nullptr || !expires->is_number_unsigned()) return;
    Tokens t;
    t.access_token = access->get<std::string>();
    t.refresh_token = refresh->get<std::string>();
    t.expires_in = expires->get<std::uint64_t>();
    if (const Json* scope = member(v, "scope")) {
      if (!scope->is_string()) return;
      t.scope = scope->get<std::string>();
    }
    result = std::move(t);
  }();
  wipe_strings(v);
  return result;
}

bool fresh(const Session& session, std::uint64_t now) {
  // now + 60 < expires_at, without overflow.
  return session.expires_at > kRenewalMargin && now < session.expires_at - kRenewalMargin;
}

bool apply_tokens(Session& session, const Tokens& tokens, std::uint64_t now) {
  if (tokens.expires_in > std::numeric_limits<std::uint64_t>::max() - now) return false;
  wipe(session.access_token);
  wipe(session.refresh_token);
  session.access_token = tokens.access_token;
  session.refresh_token = tokens.refresh_token;
  if (tokens.scope) session.granted_scopes = scope_words(*tokens.scope);
  session.expires_at = now + tokens.expires_in;
  return true;
}

std::vector<std::string> scope_words(std::string_view scope) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < scope.size();) {
    auto decoded = decode(scope, i);
    std::size_t length = decoded ? decoded->second : 1;
    if (decoded && unicode_space(decoded->first)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.append(scope.substr(i, length));
    }
    i += length;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

void wipe_strings(Json& value) {
  if (value.is_string()) {
    wipe(value.get_ref<std::string&>());
  } else if (value.is_array() || value.is_object()) {
    for (auto& item : value) wipe_strings(item);
  }
}

}  // namespace ostrel::ostrel_account
