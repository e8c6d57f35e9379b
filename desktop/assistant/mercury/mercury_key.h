// The owner's Mercury API key, kept in the keyring and nowhere else. The
// interface stores and removes it through `mercury_api_key` and learns only
// whether one is set; the key itself never goes back to a page and is never
// logged. The fetch commands take it from here when the page sends none.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"

namespace ostrel::mercury {

inline constexpr char kNoKeyText[] = "Add your Mercury API key first";
inline constexpr char kEmptyKeyText[] = "Enter a Mercury API key";
inline constexpr char kKeyCharactersText[] = "A Mercury API key cannot hold line breaks or other control characters";
inline constexpr char kKeyringReadText[] = "The Mercury API key could not be read from the keyring";
inline constexpr char kKeyringWriteText[] = "The Mercury API key could not be saved in the keyring";
inline constexpr char kKeyringRemoveText[] = "The Mercury API key could not be removed from the keyring";

// The keyring item: service "<application identifier>.mercury", account "api-key".
std::string key_service(const app::AppHandle& app);
inline constexpr char kKeyAccount[] = "api-key";

// The stored key; nothing when none is set. Blocks on the keyring.
std::expected<std::optional<SecretBytes>, std::string> load_key(const app::AppHandle& app);
// Stores the key in place of an earlier one. Blocks on the keyring.
std::expected<void, std::string> save_key(const app::AppHandle& app, std::string_view key);
// Removes the key; removing an absent key succeeds. Blocks on the keyring.
std::expected<void, std::string> remove_key(const app::AppHandle& app);

// mercury_api_key {action: "status" | "set" | "remove", apiKey (set only)} -> {set: bool}
void register_key_command(app::CommandTable& table);

}  // namespace ostrel::mercury
