// The queue of message rows waiting to be archived in the owner's cloud
// archive, one settings row per local message source (Messages as
// "imessage", WhatsApp, Instagram, Telegram), the media downloads queued
// rows still owe, the conversations the cloud archive already holds, their
// pending person relinks and the positions of the live helpers' streams.
//
// Every identifier the archive keeps or hands over is a keyed hash under the
// store's own secret (archive_keys.h). Rows are queued and handed out only
// under the owner's consent generation of their source, and only for the
// bound account on Instagram. The desktop's archive engine decides when to
// read, upload, retry or give up; the worker keeps identity, merging, limits
// and retention, and drops nothing of its own accord.
#pragma once

#include "protocol/handlers.h"
#include "store/error.h"
#include "store/replica.h"

namespace ostrel::worker {

// Creates the six archive tables and brings a store of an older layout up
// to date, folding the first layout's tables into the current ones.
Result<void> initialize_message_archive(Replica& replica);

void register_message_archive_handlers(Handlers& handlers);

}  // namespace ostrel::worker
