// The LinkedIn window: one window per owner showing the LinkedIn site in a
// website data store of its own, and a one-click capture of the profile it
// shows.
//
// A page script installed in this window only adds "Save to Ostrel" to
// profile pages; a click hands the fields the page shows to the program by a
// navigation to a capture address on the LinkedIn site, which the window's
// navigation handler blocks. The program believes nothing of the hand-over
// that it cannot check: it is accepted only for the profile that the window
// itself shows, every field is cut and cleaned, and a photo is kept only on
// LinkedIn's image host. An accepted capture goes to the main window as
// `ostrel-linkedin-profile`; a refused one leaves no trace.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"
#include "desktop/shell/site_windows.h"
#include "desktop/shell/web_address.h"

namespace ostrel::linkedin_web {

inline constexpr char kDomain[] = "linkedin.com";
inline constexpr char kSiteOrigin[] = "https://www.linkedin.com";
inline constexpr char kImageHost[] = "licdn.com";
inline constexpr char kFeedPath[] = "/feed/";
inline constexpr char kCapturePath[] = "/__ostrel_save_profile";
inline constexpr char kLabelPrefix[] = "ostrel-linkedin-";
inline constexpr char kTitle[] = "LinkedIn \u00b7 Ostrel";
inline constexpr int kWidth = 1180, kHeight = 860, kMinWidth = 720, kMinHeight = 520;
inline constexpr std::size_t kMaxPayloadBytes = 24'576;
inline constexpr std::size_t kMaxPhotoBytes = 2'000;
inline constexpr std::size_t kNameLimit = 160, kHeadlineLimit = 300, kCompanyLimit = 200, kRoleLimit = 200,
                             kLocationLimit = 200;

inline constexpr char kAccountChangedText[] = "Ostrel account changed";
inline constexpr char kAddressText[] = "Open a linkedin.com address";
inline constexpr char kShowFailedText[] = "Could not show LinkedIn";
inline constexpr char kFocusFailedText[] = "Could not focus LinkedIn";
inline constexpr char kSupportUnknownText[] = "Could not check whether this computer supports the LinkedIn window";
inline constexpr char kUnsupportedText[] = "The LinkedIn window is not supported on this computer";
inline constexpr char kOpenFailedText[] = "Could not open LinkedIn in Ostrel";
inline constexpr char kHideAllFailedText[] = "Could not hide LinkedIn before sign-out";
inline constexpr char kCloseAllFailedText[] = "Could not close LinkedIn before sign-out";

std::string label(const app::AppHandle& app, const std::string& owner);
site_windows::DerivedId data_store(const app::AppHandle& app, const std::string& owner);
site_windows::DerivedId label_id(std::string_view application, const std::string& owner);
site_windows::DerivedId data_store_id(std::string_view application, const std::string& owner);

// A secure address on port 443 of the LinkedIn domain or a subdomain,
// without credentials.
bool linkedin_host(const web_address::Address& address);
// The profile key of a profile page address; none for any other address.
std::optional<std::string> profile_page(std::string_view url);
// The captured profile record of a capture address, checked against the
// page the window shows; none when any check fails.
std::optional<json::Json> capture(std::string_view capture_url, const std::optional<std::string>& page_url);
// A member of the page record: its first `limit` characters with white
// space folded.
std::string text(const json::Json& record, std::string_view member, std::size_t limit);
std::expected<void, std::string> supported(const app::AppHandle& app);
std::expected<void, std::string> close_all(const app::AppHandle& app);

// The page script of the LinkedIn window.
const std::string& page_script();

boost::asio::awaitable<app::CommandReply> open_command(const app::CommandCall& call, const app::Args& args);
void register_commands(app::CommandTable& table);
// Fills the account layer's slot that closes the LinkedIn window on sign-in
// and sign-out.
void attach(const app::AppHandle& app);

}  // namespace ostrel::linkedin_web
