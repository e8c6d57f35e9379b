// The desktop's link opener on GIO: an address goes to the handler the
// desktop has registered for its scheme (`g_app_info_launch_default_for_uri`),
// as one argument of the handler's command line, never through a shell.
#pragma once

#include "desktop/app/link_opener.h"

namespace ostrel::gtk_shell {

class GioLinkOpener : public app::LinkOpener {
 public:
  std::expected<void, std::string> open(std::string_view url) override;
};

}  // namespace ostrel::gtk_shell
