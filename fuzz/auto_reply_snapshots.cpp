// The auto-reply state read from the worker and the second check's reading
// of a model answer: any text gives a snapshot or none, a verdict that holds
// the reply unless the answer was well formed, and a bounded note.
#include "core/json.h"
#include "desktop/replies/auto_reply/records.h"
#include "desktop/replies/auto_reply_check/check.h"
#include "desktop/sources/messages/unicode_text.h"
#include "fuzz/promise.h"

using namespace ostrel;
using fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::text_of(data, size);
  for (bool tool : {false, true}) {
    const auto v = auto_reply_check::verdict(auto_reply::ModelReply{std::string(text), std::nullopt, tool});
    promise(v.reasons.size() >= 1 || !v.note, "a note without reasons");
    if (tool) {
      promise(v.reasons == std::vector<std::string>{auto_reply_check::kUnconfirmedReason}, "a tool call passed");
    }
    if (v.note) promise(local_messages::char_count(*v.note) <= 80, "a note over 80 characters");
  }
  (void)auto_reply_check::prompt(text, {{std::string(text), 1, false}});
  auto parsed = json::parse_strict(text);
  if (!parsed) return 0;
  if (auto s = auto_reply::Snapshot::from(*parsed)) {
    for (const auto& item : s->items) (void)s->allowed(item.person_id);
    (void)s->person_sent("p", 0);
    for (const auto& item : s->items) {
      const auto due = auto_reply::check_due(item, s->settings, true, false, true, item.due_at, 0);
      (void)due;
    }
  }
  (void)auto_reply::owed_from(*parsed, 0);
  return 0;
}
