#include "desktop/messages/reader_services.h"

#include "desktop/account/message_access.h"
#include "desktop/account/owner_guard.h"
#include "desktop/account/source_access.h"
#include "desktop/messages/unicode_text.h"
#include "desktop/source_avatars/display_names.h"

namespace ostrel::local_messages {

namespace {

constexpr std::size_t kMinPhoneDigits = 7;
constexpr std::size_t kMaxPhoneDigits = 15;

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
  s->access = [](const app::AppHandle& app, std::string_view source, bool send) {
    return message_actions::access(app, source, send);
  };
  s->check_owner = [](const app::AppHandle& app,
                      const std::string& expected_owner)
      -> boost::asio::awaitable<std::expected<std::uint64_t, std::string>> {
    // The guard fails when the generation moves while it waits; the one
    // noted before it is the one the read runs under.
    const std::uint64_t generation = ostrel_account::account_generation(app);
    const app::AppHandle handle = app;
    const std::string owner = expected_owner;
    auto checked = co_await recent_interactions::check_owner(handle, owner);
    if (!checked) co_return std::unexpected(std::move(checked.error()));
    co_return generation;
  };
  s->live = [](const app::AppHandle& app, std::uint64_t account, std::uint64_t access) {
    return message_actions::live(app, account, access);
  };
  s->readable = [](const app::AppHandle& app, std::string_view source) {
    return app.state<source_access::SourceAccess>().readable(source);
  };
  s->archive_allowed = [](const app::AppHandle& app, std::string_view owner, std::string_view source) {
    return app.state<source_access::SourceAccess>().archive_allowed(owner, source);
  };
  s->contact_names = source_avatars::contact_names;
  s->shared_names = source_avatars::shared_names;
  s->communication_key = communication_key;
  return s;
}

}  // namespace ostrel::local_messages
