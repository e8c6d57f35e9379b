#include "desktop/assistant/browser_tools/browser_approvals.h"

namespace ostrel::browser_tools {

std::expected<void, std::string> resolve(BrowserApprovals& approvals, std::string_view request_id,
                                         std::string_view owner, std::uint64_t generation, std::string_view run_id,
                                         std::string_view option_id) {
  auto found = approvals.open.find(std::string(request_id));
  if (found == approvals.open.end() || found->second.owner != owner || found->second.generation != generation ||
      found->second.run_id != run_id) {
    return std::unexpected(std::string(kReviewGoneText));
  }
  if (option_id != "allow" && option_id != "deny") return std::unexpected(std::string(kChooseOptionText));
  // The review counts its time out as a denial: an answer after it would be
  // taken as given and then refused.
  if (std::chrono::steady_clock::now() >= found->second.deadline) return std::unexpected(std::string(kReviewGoneText));
  auto decision = found->second.decision.lock();
  approvals.open.erase(found);
  if (!decision || !decision->try_send(boost::system::error_code(), option_id == "allow")) {
    return std::unexpected(std::string(kReviewGoneText));
  }
  return {};
}

}  // namespace ostrel::browser_tools
