#include "desktop/replies/reply_drafts/drafting.h"

#include <algorithm>

#include "desktop/replies/reply_drafts/text_rules.h"

namespace ostrel::reply_drafts {
namespace {

// WhatsApp's individual-chat suffix.
constexpr std::string_view kWhatsAppUserSuffix = "@s.whatsapp.net";
constexpr std::size_t kMinPhoneDigits = 7, kMaxPhoneDigits = 15;

bool model_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("._-[]:/=,").find(c) != std::string_view::npos;
}

}  // namespace

bool known_runtime(std::string_view runtime) {
  return runtime == "claude" || runtime == "cursor" || runtime == "codex" || runtime == "local";
}

Outcome<std::optional<std::string>> valid_model(const std::optional<std::string>& model) {
  if (!model || model->empty()) return std::optional<std::string>();
  if (model->size() > kMaxModelIdBytes || !std::all_of(model->begin(), model->end(), model_char)) {
    return std::unexpected(std::string(kChooseModelText));
  }
  return model;
}

bool valid_peer(std::string_view peer) {
  return !peer.empty() && peer.size() <= kMaxPeerBytes && !text::has_control(peer, false);
}

Outcome<std::string> local_source(std::string_view source) {
  if (source == "messages" || source == "whatsapp" || source == "instagram") return std::string(source);
  return std::unexpected(std::string(kChooseSourceText));
}

Outcome<std::string> worker_source(std::string_view source) {
  if (source == "messages") return std::string("imessage");
  if (source == "whatsapp" || source == "instagram") return std::string(source);
  return std::unexpected(std::string(kUnsupportedSourceText));
}

Outcome<std::string> app_url(std::string_view source, std::string_view peer,
                             const std::optional<std::string>& instagram_username, std::string_view instagram_base) {
  if (source == "instagram") {
    if (!instagram_username) return std::unexpected(std::string(kSyncInstagramText));
    return std::string(instagram_base) + *instagram_username;
  }
  if (source == "messages") {
    if (!valid_peer(peer) || peer.find_first_of("/?# ") != std::string_view::npos) {
      return std::unexpected(std::string(kChooseConversationText));
    }
    return "imessage:" + std::string(peer);
  }
  if (source == "whatsapp") {
    std::string_view digits = peer;
    if (digits.ends_with(kWhatsAppUserSuffix)) digits.remove_suffix(kWhatsAppUserSuffix.size());
    while (digits.starts_with('+')) digits.remove_prefix(1);
    bool usable = digits.size() >= kMinPhoneDigits && digits.size() <= kMaxPhoneDigits && digits.front() != '0' &&
                  std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!usable) return std::unexpected(std::string(kWhatsAppNumberText));
    return "whatsapp://send?phone=" + std::string(digits);
  }
  return std::unexpected(std::string(kChooseConversationText));
}

}  // namespace ostrel::reply_drafts
