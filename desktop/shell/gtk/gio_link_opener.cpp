#include "desktop/shell/gtk/gio_link_opener.h"

#include <gio/gio.h>

namespace ostrel::gtk_shell {

std::expected<void, std::string> GioLinkOpener::open(std::string_view url) {
  std::string text(url);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
    // GIO's own words for a missing handler speak of "this file" whatever
    // the address is.
    bool no_handler = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED);
    std::string reason = no_handler ? kNoHandlerText
                         : error != nullptr && error->message != nullptr ? error->message
                                                                         : "no handler";
    if (error != nullptr) g_error_free(error);
    return std::unexpected(std::move(reason));
  }
  return {};
}

}  // namespace ostrel::gtk_shell
