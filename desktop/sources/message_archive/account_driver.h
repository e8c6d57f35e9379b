// The archive `Driver` that speaks to the owner's account service under the
// messages grant: the consent generations from the archive's status (and
// the owner's consent recorded where the archive holds none), each batch
// posted with its account key and generation, the media the service asks
// for PUT to its signed storage addresses and confirmed on its completion
// route, thread relinks, and a source forgotten by its removal.
#pragma once

#include <memory>

#include "desktop/app/app_handle.h"
#include "desktop/sources/message_archive/driver.h"

namespace ostrel::message_archive {

inline constexpr std::chrono::seconds kMediaUploadLimit{60};

std::shared_ptr<Driver> account_driver(app::AppHandle app);

// The body of one batch post: the rows as the queue hands them out without
// their attempt counts, each media entry as what the service keeps of it
// (never the local file's place).
json::Json batch_payload(const UploadBatch& batch);

// The start-up step: the account driver in the archive's slot, and the
// fetchers of Instagram's photo and video downloads.
void install(const app::AppHandle& app);

}  // namespace ostrel::message_archive
