// Each part of the archive adds its own commands.
#pragma once

#include "protocol/handlers.h"

namespace ostrel::worker::message_archive {

void add_settings_commands(Handlers& handlers);  // settings, consent, fencing, runs
void add_enqueue_commands(Handlers& handlers);   // rows read and rows delivered live
void add_upload_commands(Handlers& handlers);    // due batches and their outcome
void add_download_commands(Handlers& handlers);  // media still to fetch
void add_relink_commands(Handlers& handlers);    // relinks, account binding, thread keys

}  // namespace ostrel::worker::message_archive
