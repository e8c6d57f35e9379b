// An answer of the account service's calendar tools as the calendar tools
// read it: whatever the reply holds, only a reply to this request gives a
// result; a found event has a UUID id and the expected day; a receipt has
// one of the four states, is verified exactly when saved, and writes as one
// answer block that nothing in it can close early.
#include <string>

#include "desktop/assistant/agent/answer_blocks.h"
#include "desktop/calendar/calendar_tools/readback.h"
#include "desktop/calendar/calendar_tools/receipts.h"
#include "desktop/calendar/calendar_tools/tool_client.h"
#include "fuzz/promise.h"

using namespace ostrel;
using fuzz::promise;
using json::Json;

namespace {

constexpr char kId[] = "5f0c6c3e-2b1a-4c1e-9d2a-7e1f00000001";

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto reply = json::parse_strict(fuzz::text_of(data, size));
  if (!reply) return 0;
  auto result = calendar_tools::rpc_reply(*reply, kId);
  if (!result) return 0;
  promise(reply->is_object() && (*reply)["id"] == kId && !reply->contains("error"), "a reply to another request");

  const Json expected = {{"title", "Lunch"}, {"event_date", "2025-03-07"}};
  const Json events = calendar_tools::payload(*result);
  auto found = calendar_tools::find_event(events, std::nullopt, expected);
  if (found) {
    promise(calendar_tools::is_id((*found)["id"]), "an event without a UUID id");
    promise(calendar_tools::day((*found)["event_date"]) == std::string("2025-03-07"), "an event of another day");
    if (auto query = calendar_tools::readback_query(*found)) {
      promise((*query)["from"] == "2025-03-07" && (*query)["limit"] == 100, "a read-back of another day");
    }
  }
  const Json checked = calendar_tools::with_readback(*result, found, false);
  promise(calendar_tools::verified(checked) == found.has_value() || !result->is_object(),
          "a read-back that does not say what was found");

  for (const char* tool : {"log_event", "update_event"}) {
    Json receipt = calendar_tools::receipt(tool, kId, expected, checked);
    const std::string status = receipt["status"];
    promise(status == "saved" || status == "pending" || status == "failed" || status == "unconfirmed",
            "an unknown status");
    promise(receipt["verified"] == (status == "saved"), "verified without being saved");
    promise(receipt["title"].is_string() && receipt["message"].is_string(), "a receipt without its texts");
    const std::string block = calendar_tools::append_receipts("", {receipt});
    promise(count(block, "```") == 2, "a receipt that closes its block early");
  }
  return 0;
}
