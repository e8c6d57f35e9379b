// The Photos area of the desktop: the `photos_operation` command of the
// Photos view, the `photo_index_operation` command of the photo index, and the step the sign-out path takes, which stops the photo
// index and drops the photo access of older account generations without
// waiting for a running Photos operation.
#pragma once

#include <cstdint>

#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"

namespace ostrel::photos {

// `photos_operation` and `photo_index_operation`.
void register_commands(app::CommandTable& table);
void register_index_command(app::CommandTable& table);

// Returns at once; the clearing runs on a blocking thread.
void lock_after_sign_out(const app::AppHandle& app, std::uint64_t generation);

// Fills the account layer's sign-out slot with `lock_after_sign_out`.
void attach(const app::AppHandle& app);

}  // namespace ostrel::photos
