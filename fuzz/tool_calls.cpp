// The runtimes' tool calls and permission requests, as JSON. A progress
// line names a known service, its provider and one of the four verbs; a
// rewritten Cursor tool-server call keeps every other field, has exactly the
// three common keys and is not rewritten again; the answers of the Cursor
// sign-in check are signed in or out only for a boolean "isAuthenticated".
#include "core/json.h"
#include "fuzz/promise.h"
#include "runtime-connections/cursor.h"
#include "runtime-connections/hosted.h"

using namespace ostrel;
using namespace ostrel::runtimes;
using fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::text_of(data, size);
  auto status = cursor::read_status(text);
  auto value = json::parse_strict(text);
  if (status != AuthStatus::CheckFailed) {
    promise(value && value->is_object() && value->contains("isAuthenticated") &&
                (*value)["isAuthenticated"].is_boolean(),
            "a sign-in state without a boolean isAuthenticated");
    promise(status == ((*value)["isAuthenticated"].get<bool>() ? AuthStatus::SignedIn : AuthStatus::SignInNeeded),
            "the sign-in state is not the one answered");
  }
  if (!value) return 0;

  auto call = hosted::classify(*value);
  auto line = hosted::status(*value);
  if (line) {
    promise(call && call->service != nullptr, "a progress line without a service");
    std::string tail = " " + std::string(call->service->name) + " via " + std::string(call->provider);
    promise(line->ends_with(tail), "the progress line does not name the service and provider");
    std::string_view verb = std::string_view(*line).substr(0, line->size() - tail.size());
    promise(verb == "Searching" || verb == "Checking" || verb == "Reading" || verb == "Using", "an unknown verb");
  }
  cursor::web_request(*value);

  json::Json rewritten = *value;
  cursor::normalize(rewritten);
  if (rewritten != *value) {
    promise(rewritten.size() == value->size(), "fields were added or lost");
    for (const auto& [key, field] : value->items()) {
      if (key != "title" && key != "rawInput") promise(rewritten[key] == field, "another field was changed");
    }
    promise(rewritten["rawInput"].size() == 3, "the rewritten input has other keys");
    json::Json again = rewritten;
    cursor::normalize(again);
    promise(again == rewritten, "a rewritten call was rewritten again");
  }
  return 0;
}
