#include "sources/message_archive/message_archive.h"

#include "sources/message_archive/archive_handlers.h"

namespace ostrel::worker {

void register_message_archive_handlers(Handlers& handlers) {
  message_archive::add_settings_commands(handlers);
  message_archive::add_enqueue_commands(handlers);
  message_archive::add_upload_commands(handlers);
  message_archive::add_download_commands(handlers);
  message_archive::add_relink_commands(handlers);
}

}  // namespace ostrel::worker
