// The desktop's link opener on GIO: an address goes to the handler the
// desktop has registered for its scheme (`g_app_info_launch_default_for_uri`),
// as one argument of the handler's command line, never through a shell.
// Where the desktop has no handler for the address, the failure says so in
// plain words.
#pragma once

#include "desktop/app/link_opener.h"

namespace ostrel::gtk_shell {

inline constexpr char kNoHandlerText[] = "no app on this computer is set to open it";

class GioLinkOpener : public app::LinkOpener {
 public:
  std::expected<void, std::string> open(std::string_view url) override;
};

}  // namespace ostrel::gtk_shell
