// A persona face's model answer turned into a draft: only a selection of
// one to three approved facts, or none with needs_you, is accepted; the
// draft is built from the chosen facts' answers alone, at most 2,000
// characters, signed once when the signature is on and never when off.
#include <string>

#include "desktop/replies/public_face/answer_core.h"
#include "desktop/replies/reply_drafts/text_rules.h"
#include "fuzz/promise.h"

using namespace ostrel;
using fuzz::promise;
using json::Json;

namespace {

const Json kProfile{{"bio", "I build boats."},
                    {"faqs", {{{"question", "Where?"}, {"answer", "Oslo"}}, {{"question", "Kids?"}, {"answer", "Two"}}}},
                    {"links", {"https://example.org"}}};
const std::string kSigned = std::string("\n\n") + public_face::kSignature;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  auto selection = public_face::read_selection(text);
  for (bool signature : {true, false}) {
    auto drafted = public_face::render_disclosure(kProfile, {std::string(text), false, std::nullopt}, signature);
    if (!drafted) continue;
    promise(selection.has_value(), "a draft from no selection");
    const std::string draft = (*drafted)["draft"];
    if ((*drafted)["decision"] == "needs_you") {
      promise(draft.empty() && selection->fact_ids.empty(), "a needs_you draft with text");
      continue;
    }
    promise(selection->fact_ids.size() >= 1 && selection->fact_ids.size() <= 3, "a draft from too many facts");
    const bool ends_signed = draft.size() >= kSigned.size() && draft.ends_with(kSigned);
    promise(ends_signed == signature, "a signature where it does not belong");
    const std::string body = signature ? draft.substr(0, draft.size() - kSigned.size()) : draft;
    promise(reply_drafts::text::chars(body) <= 2000, "a draft over 2,000 characters");
  }
  return 0;
}
