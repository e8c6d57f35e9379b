// The archive `Driver` that speaks to the owner's account service under the
// messages grant: the consent generations from the archive's status, each
// batch posted with its account key and generation, and a source forgotten
// by its removal. The service takes no thread relinks yet, so those stay
// queued ("server_unavailable").
#pragma once

#include <memory>

#include "desktop/app/app_handle.h"
#include "desktop/sources/message_archive/driver.h"

namespace ostrel::message_archive {

std::shared_ptr<Driver> account_driver(app::AppHandle app);

}  // namespace ostrel::message_archive
