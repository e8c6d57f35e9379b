// The WhatsApp helper as it stands on Linux: no research helper exists here
// and none could reach WhatsApp, so nothing is ever run. The status says so
// (`installed` false, `state` "helper_missing"), every action fails with
// the same sentence, and direct sends always go to the WhatsApp composer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"

namespace ostrel::whatsapp_helper {

inline constexpr char kNotBuiltText[] = "The research helper is not built on this computer.";
inline constexpr char kHelperMissing[] = "helper_missing";

void register_commands(app::CommandTable& table);

// Stops whatever runs, empties the lanes and wipes the secret text; does
// not wait for a process to end.
void shutdown(const app::AppHandle& app);

std::optional<std::string> direct_send_account(const app::AppHandle& app, const std::string& owner);
std::optional<std::uint64_t> direct_max_text(const app::AppHandle& app, const std::string& owner);
std::string too_long_copy(std::uint64_t limit);

}  // namespace ostrel::whatsapp_helper

namespace ostrel::whatsapp_archive {

// Takes the delivery receiver out of the helper's state and, when it was
// still there, starts the consumer that queues delivered rows for the
// archive and raises each run's acknowledgement mark. Returns at once.
void spawn(const ostrel::app::AppHandle& app);

}  // namespace ostrel::whatsapp_archive
