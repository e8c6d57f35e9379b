// What the local message readers need from the rest of the program: the
// owner's access modes and the account and access generations that guard
// every read, the archive settings, and the names under which Mac Contacts
// and the peers themselves know a handle.
//
// The program wires the account core's functions; tests wire a scripted
// stand-in, so that the readers never know which one they have.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>

#include "desktop/app/app_handle.h"

namespace ostrel::local_messages {

// Communication key ("phone:+…", "email:…") to display name.
using NameMap = std::unordered_map<std::string, std::string>;
using SharedNames = std::shared_ptr<const NameMap>;

struct ReaderServices {
  // The access generation when `source` may be read (or sent through, with
  // `send`), else a refusal text.
  std::function<std::expected<std::uint64_t, std::string>(const app::AppHandle&, std::string_view source, bool send)>
      access;
  // The account generation when `expected_owner` is the signed-in owner,
  // else the owner guard's text. The owner text must outlive the wait.
  std::function<boost::asio::awaitable<std::expected<std::uint64_t, std::string>>(const app::AppHandle&,
                                                                                   const std::string& expected_owner)>
      check_owner;
  // False once the program is stopping, the account changed or the access
  // generation moved.
  std::function<bool(const app::AppHandle&, std::uint64_t account_generation, std::uint64_t access_generation)> live;
  // Whether the owner's setting lets `source` be read now.
  std::function<bool(const app::AppHandle&, std::string_view source)> readable;
  // Whether the message archive may read `source` for `owner`.
  std::function<bool(const app::AppHandle&, std::string_view owner, std::string_view source)> archive_allowed;
  // Mac Contacts names and names shared through Messages, by communication key.
  std::function<boost::asio::awaitable<SharedNames>(const app::AppHandle&)> contact_names;
  std::function<boost::asio::awaitable<SharedNames>(const app::AppHandle&)> shared_names;
  // The communication key of a handle, or nothing for groups and the like.
  std::function<std::optional<std::string>(std::string_view handle)> communication_key;
};

// The program's own wiring.
std::shared_ptr<const ReaderServices> program_services();

// The program's one communication key (see interaction_sync/communication_keys.h).
std::optional<std::string> communication_key(std::string_view handle);

}  // namespace ostrel::local_messages
