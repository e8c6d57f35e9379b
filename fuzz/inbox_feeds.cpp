// The account service's inbox feed: any body that parses as JSON is cleaned
// into a feed with status "ok", every list within its cap, counts capped,
// every kept link one the rules accept, every highlight on character
// boundaries of the snippet shown, and nothing the canonical writer refuses.
#include "desktop/replies/ostrel_inbox/inbox_feed.h"
#include "fuzz/promise.h"

using namespace ostrel;
using fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto feed = json::parse_strict(fuzz::text_of(data, size));
  if (!feed) return 0;
  const json::Json cleaned = ostrel_inbox::sanitize_feed(*feed);
  promise(cleaned.size() == 6 && cleaned["status"] == "ok", "a feed without its six keys");
  promise(cleaned["notifications"].size() <= ostrel_inbox::kMaxNotifications, "too many notifications");
  promise(cleaned["approvals"]["items"].size() <= ostrel_inbox::kMaxApprovals, "too many approvals");
  promise(cleaned["questions"].size() <= ostrel_inbox::kMaxQuestions, "too many questions");
  promise(cleaned["unreadCount"].get<std::uint64_t>() <= ostrel_inbox::kMaxCount, "an uncapped unread count");
  promise(cleaned["approvals"]["pending"].get<std::uint64_t>() >= cleaned["approvals"]["items"].size(),
          "fewer pending than items");
  for (const auto& item : cleaned["notifications"]) {
    promise(item["id"].is_string() && item["title"].is_string(), "a notification without id or title");
    if (!item["actionUrl"].is_null()) {
      promise(ostrel_inbox::action_url(item["actionUrl"]) == item["actionUrl"].get<std::string>(),
              "an action link the rule does not keep as it is");
    }
  }
  for (const auto& question : cleaned["questions"]) {
    const auto& source = question["source"];
    if (source.is_null()) continue;
    const auto& href = source["href"];
    promise(href.is_null() == source["linkLabel"].is_null(), "a link label without a link");
    if (!href.is_null()) {
      const auto& link = href.get_ref<const std::string&>();
      promise(link.size() <= ostrel_inbox::kMaxHrefBytes && link[0] == '/' && link.rfind("//", 0) != 0,
              "a question link outside the program");
    }
    if (!source["highlight"].is_null()) {
      const auto& snippet = source["snippet"].get_ref<const std::string&>();
      const auto start = source["highlight"]["start"].get<std::uint64_t>();
      const auto end = source["highlight"]["end"].get<std::uint64_t>();
      promise(start < end && ostrel_inbox::utf16_boundary(snippet, start) && ostrel_inbox::utf16_boundary(snippet, end),
              "a highlight off the snippet's boundaries");
    }
  }
  (void)json::dump(cleaned);
  return 0;
}
