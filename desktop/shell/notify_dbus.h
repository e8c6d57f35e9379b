// Notifications through the freedesktop notification service on the
// session bus (org.freedesktop.Notifications). Without a session bus or
// without the service every request answers false and nothing is shown.
#pragma once

#include <memory>

#include "desktop/shell/notify.h"

namespace ostrel::notify {

std::shared_ptr<Notifier> make_dbus_notifier();

}  // namespace ostrel::notify
