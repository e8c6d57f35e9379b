// What the engine reads of reply drafting: a conversation message, a
// validated draft (its `extra` carries the draft's origin id once one was
// registered) and one model answer.
#pragma once

#include "desktop/replies/reply_drafts/drafting.h"

namespace ostrel::auto_reply {

using Message = reply_drafts::Message;
using Draft = reply_drafts::Draft;
using ModelReply = reply_drafts::ModelReply;

}  // namespace ostrel::auto_reply
