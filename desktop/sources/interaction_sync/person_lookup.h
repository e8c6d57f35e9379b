// Turning the people tools' person argument (a person id, a handle, an
// "@username" or a name) into one contact and every key its messages can be
// found under, or into a finished answer that says what to ask the owner.
//
// It never picks one of several contacts: several exact or prefix matches
// are "ambiguous"; a handle several contacts carry is resolved to a handle
// subject with its candidates. Only a failed worker request is an error.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/sources/interaction_sync/contact_match.h"

namespace ostrel::last_contact {

inline constexpr std::size_t kMaxNameCandidates = 10;
inline constexpr std::size_t kMaxPersonHandles = 20;
inline constexpr std::size_t kMaxPersonHandleBytes = 330;
inline constexpr std::size_t kMaxNameQueryChars = 200;

inline constexpr char kContactsUnavailableNotice[] =
    "Ostrel contacts have not synced to this computer yet, so names cannot be resolved. Ask the owner to sync Contacts in "
    "Ostrel, or ask for a phone number, email or @instagram username.";
inline constexpr char kNameNotFoundNotice[] =
    "No Ostrel contact on this computer matches this name. Ask for a phone number, email or @instagram username, or check "
    "the spelling. Never substitute a similar name.";
inline constexpr char kAmbiguousNotice[] =
    "More than one Ostrel contact matches. Ask the owner which person they mean, then call local_last_contact again "
    "with that person_id. Never pick one yourself.";
inline constexpr char kPersonNotFoundNotice[] =
    "This person is not in the Ostrel contacts synced to this computer. Sync Contacts and retry; never substitute another "
    "person.";

struct NameFound {
  std::string id;
  std::string name;   // empty when the row has no text name
  std::string basis;  // "exact_name", "exact_instagram_username", "unique_name_prefix"
};
struct NameAmbiguous {
  json::Json candidates;  // at most 10 {"personId","name","relationship"}
};
struct NameNotFound {};
using NameResolution = std::variant<NameFound, NameAmbiguous, NameNotFound>;

// Exact name, then a unique Instagram username, then a unique word-prefix
// match of every token, over the `contacts_rows` rows given.
NameResolution resolve_name(const json::Json& rows, std::string_view query);

struct Lookup {
  std::vector<std::pair<std::string, std::string>> peers;  // (source, peer), newest link first
  std::optional<std::string> person_id;
  // {"type":"person","personId","name","basis"} or
  // {"type":"handle","handle","contactMatch":"ambiguous"|"unmatched_peer"[,"candidates"]}
  json::Json subject;
  std::set<std::string> communication_keys;
  std::set<std::string> instagram_ids;
  std::set<std::string> instagram_usernames;
};

struct Resolved { Lookup lookup; };
struct Answer { json::Json answer; };  // the tool's finished result
struct Failed { std::string text; };
using LookupOutcome = std::variant<Resolved, Answer, Failed>;

// `query` is the tool's argument, trimmed by the caller; a given person id
// takes precedence over it. At most four worker requests, one after another.
boost::asio::awaitable<LookupOutcome> lookup(StoreContext store, std::optional<std::string> person_id,
                                             std::string query);

}  // namespace ostrel::last_contact
