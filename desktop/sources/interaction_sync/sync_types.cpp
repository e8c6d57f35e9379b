#include "desktop/sources/interaction_sync/sync_types.h"

#include "desktop/account/owner_guard.h"
#include "desktop/account/transports.h"

namespace ostrel::interaction_sync {

namespace {

template <class... F>
struct Visit : F... {
  using F::operator()...;
};

}  // namespace

std::optional<std::string_view> source_name(std::string_view source) {
  if (source == "messages") return "imessage";
  if (source == "whatsapp") return "whatsapp";
  if (source == "instagram") return "instagram";
  return std::nullopt;
}

std::optional<std::string> outcome_code(const SyncOutcome& outcome) {
  if (auto* p = std::get_if<outcome::Paused>(&outcome)) return p->code;
  if (auto* f = std::get_if<outcome::Failed>(&outcome)) return f->code;
  return std::nullopt;
}

std::string describe(const SyncOutcome& value) {
  return std::visit(
      Visit{[](const outcome::NotAllowed&) { return std::string("NotAllowed"); },
            [](const outcome::Interrupted&) { return std::string("Interrupted"); },
            [](const outcome::Done& d) {
              return "Done(" + std::to_string(d.rows) + (d.more ? ", more)" : ")");
            },
            [](const outcome::Deferred& d) {
              return "Deferred(" + std::to_string(d.rows) + ", " + std::to_string(d.wait.count()) + "s)";
            },
            [](const outcome::Paused& p) { return "Paused(" + p.code + ")"; },
            [](const outcome::Failed& f) { return "Failed(" + f.code + ")"; }},
      value);
}

PostResult classify_post(const std::expected<WriteAnswer, std::string>& answer) {
  if (!answer) {
    const std::string& text = answer.error();
    if (text == ostrel_account::kInteractionGrantRequired) return post::NeedsConsent{};
    if (text == ostrel_account::kAccountChangedText) return post::AccountChanged{};
    if (text == ostrel_account::kUnavailableText) return post::Unavailable{};
    return post::Offline{};
  }
  std::uint16_t s = answer->status;
  if (s >= 200 && s <= 299) return post::Accepted{};
  if (s == 404) return answer->contact_not_found ? PostResult(post::UnknownPerson{}) : post::Unavailable{};
  if (s == 429) return post::RateLimited{answer->retry_after.value_or(60)};
  if (s == 401 || s == 403) return post::NeedsConsent{};
  if (s >= 500 && s <= 599) return post::Unavailable{};
  return post::Rejected{};
}

}  // namespace ostrel::interaction_sync
