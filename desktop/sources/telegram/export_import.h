// The import of a Telegram Desktop export the owner picks: the commands
// `telegram_import_activity` and `telegram_cancel_import`, and the reading
// of the picked file in 64 KiB chunks (at most 100 MiB and one byte), which
// stops between chunks when the import was cancelled or the account moved.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"

namespace ostrel::telegram {

inline constexpr std::size_t kReadChunk = 65'536;

// Reads the regular file at `path` (never through a link) and projects it at
// `now`. `still_going(account_check)` is asked before the first chunk and
// after each one (with false) and before each chunk (with true); once it
// says no, the reading stops as cancelled.
std::expected<json::Json, std::string> read_export(const std::filesystem::path& path, std::int64_t now,
                                                   const std::function<bool(bool account_check)>& still_going);

// The shell's open-file dialog, waited for.
std::expected<std::optional<std::string>, std::string> shell_picker(const app::AppHandle& app, const std::string& title,
                                                                    const std::string& filter,
                                                                    const std::string& extension);

void register_import_commands(app::CommandTable& table);

}  // namespace ostrel::telegram
