// The cloud social service's answers as the Instagram mirror reads them:
// the "items" reply (the element of one item, its UUID item id and its
// uploads, where a key given twice never reads), the media completion, the
// status object's server part, and the grant channel's failure texts with
// their HTTP status and class.
#include <string>

#include "core/json.h"
#include "desktop/sources/social_mirror/mirror_records.h"
#include "fuzz/promise.h"

using namespace ostrel;
using namespace ostrel::social_mirror;
using fuzz::promise;
using json::Json;

namespace {

void failure_text(std::string_view text) {
  auto status = http_status(text);
  if (status) promise(text.starts_with("Ostrel returned HTTP "), "a status without the grant channel's prefix");
  ItemOutcome outcome = classify(text);
  promise(outcome.what != ItemOutcome::Case::Done, "a failure classified as done");
  promise(outcome.permanent == (outcome.what == ItemOutcome::Case::Fail && outcome.code == "rejected"),
          "a permanent failure other than rejected");
  if (outcome.what == ItemOutcome::Case::Stop) {
    promise(text == kTurnedOffText || text == kAccountChangedText, "a stop for another text");
  }
  if (outcome.code == "rejected") promise(status == 400, "rejected without 400");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::text_of(data, size);
  std::string_view first = fuzz::take_line(input);
  failure_text(first);

  auto parsed = json::parse_strict(input);
  if (!parsed) return 0;
  const Json& reply = *parsed;
  const std::string external_id = first.size() <= 80 ? std::string(first) : std::string("1");
  if (auto declared = declared_item(reply, external_id)) {
    promise(uuid_text(declared->item_id), "an item id that is not a UUID");
    if (declared->uploads) {
      for (const Upload& u : *declared->uploads) promise(u.signed_url.size() <= input.size(), "an invented address");
    }
  }
  if (reply.is_array()) {
    for (const Json& element : reply) {
      if (auto upload = read_upload(element)) {
        promise(element.is_object() && element.contains("signedUrl"), "an upload without its address");
      }
    }
  }
  Json settings = settings_json(read_settings(reply));
  promise(read_settings(settings) == read_settings(reply), "settings that do not read back");
  if (auto entry = read_entry(reply)) {
    promise(read_entry(entry_json(*entry)).has_value(), "an entry that does not read back");
  }
  auto request = endpoint("https://svc.example/api/v1", reply);
  if (request) promise(request->url.starts_with("https://svc.example/api/v1/"), "a request off the API base");
  auto intake = intake_entries("ann.b", reply, 1'800'000'000);
  if (intake) {
    for (const Entry& e : intake->entries) {
      promise(!e.sources.empty() && e.sources.size() <= kMaxPostImages, "an entry with the wrong number of sources");
      promise(e.kind == "post" || e.kind == "story", "an entry of another kind");
    }
  }
  return 0;
}
