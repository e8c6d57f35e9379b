// A model's answer to the reply prompt, read by the draft validation. The
// first byte chooses the steering (automatic, with a day, with a mission);
// the rest is the answer. A kept draft is 1 to 2,000 characters of plain
// text with no prompt marker or header and no link that the conversation
// did not hold; a refusal is one of the validation's own sentences; links
// are always in their normal form, which every other spelling of a link
// (capitals, a scheme and "www.", trailing slashes) reads back as.
#include <algorithm>
#include <iterator>

#include "desktop/sources/messages/links.h"
#include "desktop/replies/reply_drafts/text_rules.h"
#include "desktop/replies/reply_drafts/validation.h"
#include "fuzz/promise.h"

using namespace ostrel;
using namespace ostrel::reply_drafts;
using fuzz::promise;

namespace {

bool ascii_upper_letter(char c) { return c >= 'A' && c <= 'Z'; }

constexpr std::string_view kRefusals[] = {kToolDraftText, kEmptyDraftText, kLongDraftText, kNotPlainText,
                                          kNewLinkText};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Steer steer;
  steer.automatic = data[0] & 1;
  if (data[0] & 2) steer.my_day = "Local time now: Friday";
  if (data[0] & 4) steer.mission = "Goal: lunch";
  std::string_view answer = fuzz::text_of(data + 1, size - 1);
  const std::vector<Message> conversation{{"menu at example.com/menu", 1, false}};
  auto draft = validate_steered(ModelReply{std::string(answer), std::nullopt, (data[0] & 8) != 0}, conversation, steer);
  if (!draft) {
    promise(std::find(std::begin(kRefusals), std::end(kRefusals), draft.error()) != std::end(kRefusals),
            "a refusal that is not one of the validation's texts");
    return 0;
  }
  promise((data[0] & 8) == 0, "a draft of an answer that used a tool");
  const std::size_t chars = text::chars(draft->text);
  promise(chars >= 1 && chars <= kMaxDraftChars, "a draft outside 1 to 2,000 characters");
  for (std::string_view mark : {"```", "<<<", ">>>", "SUMMARY:", "CONFIDENCE:", "MY_DAY:", "MISSION:"}) {
    promise(draft->text.find(mark) == std::string::npos, "a marker or header in a kept draft");
  }
  promise(!text::has_control(draft->text, true), "a control character in a kept draft");
  for (const auto& link : links(draft->text)) promise(link == "example.com/menu", "a new link in a kept draft");
  promise(text::chars(draft->summary) <= kMaxSummaryChars, "an overlong summary");
  promise(draft->mission.has_value() == steer.mission.has_value(), "a mission outcome without a mission");
  if (draft->mission) promise(text::chars(*draft->mission) <= kMaxMissionChars, "an overlong mission outcome");
  // The normal form drops one scheme and one "www.": a host that began with
  // two keeps the second. What it promises is that the other spellings of a
  // link read back as that link.
  for (const auto& link : links(answer)) {
    promise(!link.ends_with("/") && !std::any_of(link.begin(), link.end(), ascii_upper_letter),
            "a link that is not in its normal form");
    std::string upper = link;
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    for (const std::string& spelling : {"www." + link + "/", "HTTP://WWW." + upper + "//", "https://www." + link + "/"}) {
      promise(links(spelling) == std::vector<std::string>{link}, "a link that is not in its normal form");
    }
  }
  return 0;
}
