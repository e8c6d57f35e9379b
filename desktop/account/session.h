// The records of the owner's sign-in and grants: `Identity` (who is signed
// in), `Session` (one stored sign-in or grant slot) and `Tokens` (the token
// endpoint's answer), with their fixed JSON forms.
//
// A Session is written as compact JSON with its seven keys in a fixed order
// and read strictly: a repeated key, a value of the wrong type, a negative or
// fractional `expires_at` or a missing required key make the whole record
// unreadable; unknown keys are skipped. Tokens are wiped when a Session or
// Tokens value is destroyed, and the buffers of their JSON forms are
// wipe-on-release buffers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/json.h"

namespace ostrel::ostrel_account {

using json::Json;

// Seconds of margin: a session is renewed this long before it expires.
inline constexpr std::uint64_t kRenewalMargin = 60;

struct Identity {
  std::string sub;
  std::optional<std::string> email;

  bool operator==(const Identity&) const = default;
};

// {"sub": ..., "email": ... or null}
Json to_json(const Identity& identity);
std::optional<Identity> identity_from_json(const Json& value);

struct Session {
  std::string client_id;
  std::string access_token;
  std::string refresh_token;
  std::uint64_t expires_at = 0;
  std::vector<std::string> granted_scopes;
  std::string resource;
  Identity user;

  Session() = default;
  Session(const Session&) = default;
  Session(Session&&) = default;
  Session& operator=(const Session&);
  Session& operator=(Session&&) noexcept;
  ~Session();

  bool has_scope(std::string_view scope) const;
};

// The compact JSON form, keys in the order client_id, access_token,
// refresh_token, expires_at, granted_scopes, resource, user.
SecretBytes write_session(const Session& session);
// A missing `resource` reads as `default_resource`, missing scopes as none.
std::optional<Session> read_session(std::string_view text, std::string_view default_resource);

struct Tokens {
  std::string access_token;
  std::string refresh_token;
  std::uint64_t expires_in = 0;
  std::optional<std::string> scope;

  Tokens() = default;
  Tokens(const Tokens&) = delete;
  Tokens& operator=(const Tokens&) = delete;
  Tokens(Tokens&&) = default;
  Tokens& operator=(Tokens&&) = default;
  ~Tokens();
};

std::optional<Tokens> read_tokens(std::string_view body);

// A session is fresh while now + 60 is less than its expiry.
bool fresh(const Session& session, std::uint64_t now);

// Puts renewed tokens into a session: new access and refresh tokens, the
// words of `scope` when given, and an expiry of now + expires_in. False (and
// the session unchanged) when that expiry does not fit in 64 bits.
bool apply_tokens(Session& session, const Tokens& tokens, std::uint64_t now);

// The names of a scope text, split at runs of Unicode white space.
std::vector<std::string> scope_words(std::string_view scope);

// Overwrites every string inside a JSON value (keys excepted) before it is
// dropped, for values that carried tokens.
void wipe_strings(Json& value);

}  // namespace ostrel::ostrel_account
