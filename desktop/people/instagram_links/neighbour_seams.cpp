#include "desktop/people/instagram_links/neighbour_seams.h"

#include "desktop/account/owner_guard.h"
#include "desktop/sign_in/account_pages.h"
#include "desktop/sources/source_avatars/avatar_refresh.h"

namespace ostrel::instagram_links {

// The account's own copy; the contact mirror's cached copy for when the
// service cannot be reached comes with the mirror's reader.
boost::asio::awaitable<std::expected<json::Json, std::string>> read_desktop_contact(app::AppHandle app,
                                                                                    std::string owner,
                                                                                    std::string person_id) {
  auto detail = co_await ostrel_account::read_contact_detail(std::move(app), std::move(person_id));
  if (detail && (!detail->is_object() || detail->value("owner", std::string()) != owner)) {
    co_return std::unexpected(std::string(ostrel_account::kAccountChangedText));
  }
  co_return detail;
}

void after_instagram_link(const app::AppHandle& app, const std::string& owner) {
  source_avatars::after_instagram_link(app, owner);
}

}  // namespace ostrel::instagram_links
