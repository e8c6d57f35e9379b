#include "desktop/messages/reader_services.h"

#include "desktop/app/managed_states.h"
#include "desktop/messages/unicode_text.h"

namespace ostrel::local_messages {

namespace {

constexpr char kEnableAccessText[] = "Enable the required Messages access in Ostrel first";
constexpr char kSignInFirstText[] = "Sign in to Ostrel first";
constexpr std::size_t kMinPhoneDigits = 7;
constexpr std::size_t kMaxPhoneDigits = 15;

boost::asio::awaitable<SharedNames> no_names(const app::AppHandle&) {
  co_return std::make_shared<const NameMap>();
}

}  // namespace

std::optional<std::string> communication_key(std::string_view handle) {
  std::string h = trim(handle);
  if (h.empty() || has_control(h)) return std::nullopt;
  if (auto at = h.find('@'); at != std::string::npos) {
    if (at == 0 || at + 1 >= h.size() || h.find('@', at + 1) != std::string::npos) return std::nullopt;
    for (char c : h) {
      if (c == ' ') return std::nullopt;
    }
    return "email:" + ascii_lower(h);
  }
  std::string digits;
  for (std::size_t i = 0; i < h.size(); ++i) {
    char c = h[i];
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
    } else if (c == '+' && i == 0) {
    } else if (c != ' ' && c != '-' && c != '(' && c != ')' && c != '.') {
      return std::nullopt;
    }
  }
  if (digits.size() < kMinPhoneDigits || digits.size() > kMaxPhoneDigits) return std::nullopt;
  return "phone:+" + digits;
}

std::shared_ptr<const ReaderServices> program_services() {
  auto s = std::make_shared<ReaderServices>();
  // No source has a recorded access mode and nobody is signed in until the
  // account core keeps them: every read is refused before it opens anything.
  s->access = [](const app::AppHandle&, std::string_view, bool) -> std::expected<std::uint64_t, std::string> {
    return std::unexpected(std::string(kEnableAccessText));
  };
  s->check_owner = [](const app::AppHandle&,
                      const std::string&) -> boost::asio::awaitable<std::expected<std::uint64_t, std::string>> {
    co_return std::unexpected(std::string(kSignInFirstText));
  };
  s->live = [](const app::AppHandle& app, std::uint64_t account, std::uint64_t access) {
    auto& messages = app.state<message_actions::MessageState>();
    return !messages.stop.load() && app.state<ostrel_account::AccountState>().generation.load() == account &&
           messages.generation.load() == access;
  };
  s->readable = [](const app::AppHandle&, std::string_view) { return false; };
  s->archive_allowed = [](const app::AppHandle&, std::string_view, std::string_view) { return false; };
  s->contact_names = no_names;
  s->shared_names = no_names;
  s->communication_key = communication_key;
  return s;
}

}  // namespace ostrel::local_messages
