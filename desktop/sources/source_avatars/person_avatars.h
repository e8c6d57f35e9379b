// The source photos the page shows: every stored avatar of one contact
// (with the Instagram cache's photo when the store has no Instagram one),
// and the stored avatars of keys the page already holds. Both check the
// owner first and the account again before answering, read only sources
// the owner allows, and hand each JPEG over as a data URL. Nothing is
// written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"
#include "desktop/sources/source_avatars/avatar_roads.h"

namespace ostrel::source_avatars {

inline constexpr std::size_t kMaxPersonKeys = 40;
inline constexpr std::size_t kMaxLookupKeys = 200;
inline constexpr char kChooseContactText[] = "Choose a contact";

struct PersonKeys {
  std::vector<std::string> keys;  // matched e-mail and phone keys, then "instagram:<id>"
  json::Json links;               // the worker's `person_links` answer
};

// The keys that belong to this contact alone: its e-mail and phone keys in
// byte order (at most 40, none the worker's matcher would refuse), each
// carried by no other contact, then its Instagram links newest first.
boost::asio::awaitable<std::expected<PersonKeys, std::string>> person_keys(app::AppHandle app, std::string owner,
                                                                           std::string person_id,
                                                                           std::uint64_t generation);

// The text shown beside an avatar: "@username" for an Instagram key, the
// part after the first ':' for any other.
std::optional<std::string> display_handle(std::string_view key, const json::Json& links);

// "data:image/jpeg;base64,…" of hexadecimal JPEG text; nothing for other
// images or bad text.
std::optional<std::string> data_url(std::string_view hex);

boost::asio::awaitable<AvatarResult> source_avatars_for_person(app::AppHandle app, std::string expected_owner,
                                                               std::string person_id);
boost::asio::awaitable<AvatarResult> source_avatars_lookup(app::AppHandle app, std::string expected_owner,
                                                           json::Json keys);

void register_avatar_commands(app::CommandTable& table);

}  // namespace ostrel::source_avatars
