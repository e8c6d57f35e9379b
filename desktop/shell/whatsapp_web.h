// WhatsApp Web windows: up to eight separate WhatsApp Web logins per owner,
// each in a window of its own with a website data store of its own.
//
// The program keeps only the owner's list of saved accounts (an id and a
// label each) as one keychain item per owner; the web engine keeps each
// login inside the account's data store until the owner forgets the
// account. The list is read from the keychain on every command and is
// written only by a successful add (before its window opens) and a
// successful forget (after the data store was emptied), so a list that
// cannot be read or fails its checks is never overwritten, and a forget
// whose clearing is not confirmed keeps the account listed and retryable.
//
// The windows show an outside page: they reach no command, keep inside only
// secure addresses of the WhatsApp Web host and never open new windows.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"
#include "desktop/shell/site_windows.h"

namespace ostrel::whatsapp_web {

inline constexpr char kHost[] = "web.whatsapp.com";
inline constexpr char kPageAddress[] = "https://web.whatsapp.com/";
inline constexpr char kServiceSuffix[] = "whatsapp-web-accounts";
inline constexpr char kProfilePurpose[] = "whatsapp-web";
inline constexpr char kLabelPrefix[] = "ostrel-whatsapp-";
inline constexpr char kTitleSuffix[] = " \u00b7 WhatsApp \u00b7 Ostrel";
inline constexpr std::size_t kMaxAccounts = 8;
inline constexpr std::size_t kMaxNameScalars = 60;
inline constexpr std::size_t kMaxStoredBytes = 16'384;
inline constexpr int kWidth = 1100, kHeight = 800, kMinWidth = 700, kMinHeight = 500;

inline constexpr char kAccountChangedText[] = "Ostrel account changed";
inline constexpr char kTooManyText[] = "Up to eight WhatsApp Web accounts can be saved on this computer";
inline constexpr char kNotFoundText[] = "Saved WhatsApp account not found";
inline constexpr char kCloseFailedText[] = "Could not close WhatsApp";
inline constexpr char kForgetCloseFailedText[] = "Close this WhatsApp window and try again";
inline constexpr char kClearFailedText[] = "Could not confirm that the saved login was cleared. Try again.";
inline constexpr char kNameText[] = "Use an account label between 1 and 60 characters";
inline constexpr char kKeychainReadText[] = "The keyring could not unlock saved WhatsApp accounts";
inline constexpr char kUnreadableText[] = "Saved WhatsApp accounts could not be read; logins were preserved";
inline constexpr char kNeedsAttentionText[] = "Saved WhatsApp accounts need attention; existing logins were preserved";
inline constexpr char kEncodeText[] = "Could not save WhatsApp accounts";
inline constexpr char kKeychainWriteText[] = "The keyring could not save WhatsApp accounts";
inline constexpr char kSupportUnknownText[] = "Could not check whether this computer supports separate WhatsApp logins";
inline constexpr char kUnsupportedText[] = "Separate WhatsApp Web logins are not supported on this computer";
inline constexpr char kOpenFailedText[] = "Could not open WhatsApp Web. The saved account is available to retry.";
inline constexpr char kShowFailedText[] = "Could not show WhatsApp";
inline constexpr char kRestoreFailedText[] = "Could not restore WhatsApp";
inline constexpr char kFocusFailedText[] = "Could not focus WhatsApp";
inline constexpr char kHideAllFailedText[] = "Could not hide WhatsApp before sign-out";
inline constexpr char kCloseAllFailedText[] = "Could not close WhatsApp before sign-out";

// One saved account: its id (lower-case hyphenated UUID) and its label in
// normal form.
struct WebAccount {
  std::string id;
  std::string name;
  bool operator==(const WebAccount&) const = default;
};

json::Json to_json(const WebAccount& account);
// The compact JSON array of the list, as the keychain keeps it.
std::string list_text(const std::vector<WebAccount>& list);

using Result = std::expected<void, std::string>;

std::vector<WebAccount> empty_list();
std::expected<std::vector<WebAccount>, std::string> load(const app::AppHandle& app, const std::string& owner);
Result save(const app::AppHandle& app, const std::string& owner, const std::vector<WebAccount>& list);
// Shows the account's window, building it when it does not exist.
Result open(const app::AppHandle& app, const std::string& owner, const WebAccount& account);
std::string label(const app::AppHandle& app, const std::string& owner, const std::string& account_id);
site_windows::DerivedId profile_id(std::string_view application, const std::string& owner,
                                   const std::string& account_id);
std::string service(const app::AppHandle& app);
// The label in normal form, or kNameText.
std::expected<std::string, std::string> account_name(std::string_view text);
Result supported(const app::AppHandle& app);
// Whether a WhatsApp Web window keeps this navigation inside.
bool keeps_inside(std::string_view url);
// Hides and closes every WhatsApp Web window.
Result close_all(const app::AppHandle& app);

// The command `whatsapp_web_accounts`.
boost::asio::awaitable<app::CommandReply> accounts_command(const app::CommandCall& call, const app::Args& args);

void register_commands(app::CommandTable& table);
// Fills the account layer's slot that closes these windows on sign-in and
// sign-out.
void attach(const app::AppHandle& app);

}  // namespace ostrel::whatsapp_web
