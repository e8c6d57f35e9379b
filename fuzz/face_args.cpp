// The argument readers of the persona faces in the worker, over one JSON
// value of a request line (and each of its members): a profile accepted is
// stored in a form that reads back as the same profile; scopes are stored
// as the two switches, never both on, each only for its face; an audience
// entry accepted has a thread key and a tight peer; a draft event and a
// queued draft keep their shapes.
#include <string>

#include "core/json.h"
#include "fuzz/promise.h"
#include "replies/faces/face_rules.h"
#include "replies/faces/faces.h"

using namespace ostrel;
using fuzz::promise;
using json::Json;
namespace faces = worker::faces;

namespace {

void check_value(const Json& value) {
  if (auto stored = faces::profile_text(value)) {
    auto read = json::parse_strict(*stored);
    promise(read && *read == value, "a stored profile that reads back otherwise");
    promise(read && faces::profile_text(*read) == *stored, "a stored profile that is not stable");
  }
  for (const char* face : {"work", "friends", "family"}) {
    if (auto stored = faces::scopes_text(face, value)) {
      auto read = json::parse_strict(*stored);
      promise(read && read->size() == 2 && (*read)["availability"].is_boolean() && (*read)["location"].is_boolean(),
              "scopes stored in another shape");
      promise(!((*read)["availability"] == true && (*read)["location"] == true), "both scopes on");
      promise((*read)["availability"] != true || std::string(face) == "work", "availability off the work face");
      promise((*read)["location"] != true || std::string(face) == "family", "location off the family face");
    }
  }
  if (auto entry = faces::read_audience(value); entry && faces::audience_ok(*entry)) {
    promise(faces::thread_key(entry->thread_id) && !entry->peer.empty() && entry->peer.size() <= 320,
            "an audience entry out of shape");
  }
  if (auto event = faces::read_draft_event(value)) {
    promise(value.is_object() && value.contains("id") && value.contains("factIds"), "a draft event without its keys");
    promise(!event->turn_hash || value["turnHash"].is_string(), "a turn hash from nothing");
  }
  if (auto queued = faces::read_queued_draft(value, "owner-1")) {
    promise(queued->text.size() <= 32'000 && faces::thread_key(queued->thread_id) && faces::thread_key(queued->turn_hash),
            "a queued draft out of shape");
    promise(faces::face_name(queued->face), "a queued draft of no face");
    promise(queued->kind == "review" || queued->kind == "needs_you", "a queued draft of another kind");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = json::parse_strict(fuzz::text_of(data, size));
  if (!parsed) return 0;
  check_value(*parsed);
  if (parsed->is_object() || parsed->is_array()) {
    for (const auto& member : *parsed) check_value(member);
  }
  return 0;
}
