#include "desktop/shell/whatsapp_web.h"

#include <algorithm>
#include <exception>
#include <set>

#include "core/crypto.h"
#include "core/uuid.h"
#include "desktop/account/account_state.h"
#include "desktop/account/keychain.h"
#include "desktop/account/slots.h"
#include "desktop/shell/window_chrome.h"
#include "desktop/account/account_neighbours.h"

namespace ostrel::whatsapp_web {

namespace {

using app::CommandReply;
using json::Json;

std::unexpected<std::string> fail(const char* text) { return std::unexpected(std::string(text)); }

std::string keychain_account(const std::string& owner) { return crypto::sha256_hex(owner); }

// One stored entry: an object of exactly `id` (a UUID) and `name` (text).
std::optional<WebAccount> read_entry(const Json& entry) {
  if (!entry.is_object() || entry.size() != 2) return std::nullopt;
  auto id = entry.find("id");
  auto name = entry.find("name");
  if (id == entry.end() || name == entry.end() || !id->is_string() || !name->is_string()) return std::nullopt;
  auto parsed = uuid::parse(id->get_ref<const std::string&>());
  if (!parsed) return std::nullopt;
  return WebAccount{uuid::hyphenated(*parsed), name->get<std::string>()};
}

bool passes_checks(const std::vector<WebAccount>& list) {
  if (list.size() > kMaxAccounts) return false;
  std::set<std::string> ids;
  for (const auto& account : list) {
    if (!ids.insert(account.id).second) return false;
    auto normal = account_name(account.name);
    if (!normal || *normal != account.name) return false;
  }
  return true;
}

const WebAccount* find(const std::vector<WebAccount>& list, const std::optional<std::string>& id) {
  if (!id) return nullptr;
  auto wanted = uuid::parse(*id);
  if (!wanted) return nullptr;
  std::string text = uuid::hyphenated(*wanted);
  auto it = std::find_if(list.begin(), list.end(), [&](const WebAccount& a) { return a.id == text; });
  return it == list.end() ? nullptr : &*it;
}

// Every navigation the page starts: secure addresses of the WhatsApp Web
// host stay, the rest leave for the default handler when they may.
std::function<bool(const std::string&)> navigation_handler(app::AppHandle app) {
  return [app](const std::string& url) {
    if (keeps_inside(url)) return true;
    site_windows::hand_out(app, url);
    return false;
  };
}

std::function<void(const std::string&)> new_window_handler(app::AppHandle app) {
  return [app](const std::string& url) { site_windows::hand_out(app, url); };
}

Result bring_forward(app::Shell& shell, const std::string& window) {
  if (!shell.window_step(window, app::WindowStep::Show)) return fail(kShowFailedText);
  if (!shell.window_step(window, app::WindowStep::Unminimize)) return fail(kRestoreFailedText);
  if (!shell.window_step(window, app::WindowStep::Focus)) return fail(kFocusFailedText);
  return {};
}

boost::asio::awaitable<Result> add(app::AppHandle app, std::string owner, std::vector<WebAccount>& list,
                                   std::optional<std::string> name) {
  if (auto ok = supported(app); !ok) co_return ok;
  if (list.size() >= kMaxAccounts) co_return fail(kTooManyText);
  auto id = uuid::random();
  if (!id) co_return fail(kEncodeText);
  auto normal = account_name(name.value_or(""));
  if (!normal) co_return std::unexpected(std::move(normal.error()));
  list.push_back(WebAccount{uuid::hyphenated(*id), std::move(*normal)});
  if (auto saved = save(app, owner, list); !saved) {
    list.pop_back();
    co_return saved;
  }
  co_return open(app, owner, list.back());
}

boost::asio::awaitable<Result> forget(app::AppHandle app, std::string owner, std::vector<WebAccount>& list,
                                      WebAccount account) {
  if (auto ok = supported(app); !ok) co_return ok;
  std::string window = label(app, owner, account.id);
  app::Shell& shell = app.shell();
  if (shell.has_window(window) && !shell.window_step(window, app::WindowStep::Close)) {
    co_return fail(kForgetCloseFailedText);
  }
  site_windows::DerivedId store = profile_id(ostrel_account::application_identifier(app), owner, account.id);
  bool cleared = false;
  try {
    cleared = co_await app.runtime().blocking([&shell, &store] { return shell.clear_site_data(store); });
  } catch (const std::exception&) {
    cleared = false;
  }
  if (!cleared) co_return fail(kClearFailedText);
  std::vector<WebAccount> rest;
  for (const auto& a : list) {
    if (a.id != account.id) rest.push_back(a);
  }
  if (auto saved = save(app, owner, rest); !saved) co_return saved;
  list = std::move(rest);
  co_return Result();
}

}  // namespace

Json to_json(const WebAccount& account) { return Json{{"id", account.id}, {"name", account.name}}; }

std::string list_text(const std::vector<WebAccount>& list) {
  Json array = Json::array();
  for (const auto& account : list) array.push_back(to_json(account));
  return json::dump(array);
}

std::vector<WebAccount> empty_list() { return {}; }

std::string service(const app::AppHandle& app) {
  return ostrel_account::application_identifier(app) + "." + kServiceSuffix;
}

std::expected<std::vector<WebAccount>, std::string> load(const app::AppHandle& app, const std::string& owner) {
  auto stored = keychain::read_password(ostrel_account::secrets(app), service(app), keychain_account(owner));
  if (!stored) {
    if (stored.error() == keychain::kItemNotFound) return empty_list();
    return fail(kKeychainReadText);
  }
  if (stored->size() > kMaxStoredBytes) return fail(kKeychainReadText);
  auto parsed = json::parse_strict(stored->text());
  if (!parsed || !parsed->is_array()) return fail(kUnreadableText);
  std::vector<WebAccount> list;
  for (const auto& entry : *parsed) {
    auto account = read_entry(entry);
    if (!account) return fail(kUnreadableText);
    list.push_back(std::move(*account));
  }
  if (!passes_checks(list)) return fail(kNeedsAttentionText);
  return list;
}

Result save(const app::AppHandle& app, const std::string& owner, const std::vector<WebAccount>& list) {
  std::string text;
  try {
    text = list_text(list);
  } catch (const std::exception&) {
    return fail(kEncodeText);
  }
  auto written = keychain::write_password(ostrel_account::secrets(app), service(app), keychain_account(owner),
                                          crypto::as_bytes(text));
  if (written != keychain::kSuccess) return fail(kKeychainWriteText);
  return {};
}

site_windows::DerivedId profile_id(std::string_view application, const std::string& owner,
                                   const std::string& account_id) {
  return site_windows::derived_id({std::string(application), kProfilePurpose, owner, account_id});
}

std::string label(const app::AppHandle& app, const std::string& owner, const std::string& account_id) {
  return kLabelPrefix + site_windows::hex(profile_id(ostrel_account::application_identifier(app), owner, account_id));
}

std::expected<std::string, std::string> account_name(std::string_view text) {
  std::string_view trimmed = site_windows::trim_white(text);
  std::size_t count = site_windows::scalar_count(trimmed);
  if (count < 1 || count > kMaxNameScalars || site_windows::has_control(trimmed)) return fail(kNameText);
  return std::string(trimmed);
}

Result supported(const app::AppHandle& app) {
  auto stores = app.shell().site_data_stores();
  if (!stores) return fail(kSupportUnknownText);
  if (!*stores) return fail(kUnsupportedText);
  return {};
}

bool keeps_inside(std::string_view url) {
  auto address = web_address::parse(url);
  return address && site_windows::secure_address(*address) && address->host == kHost;
}

Result open(const app::AppHandle& app, const std::string& owner, const WebAccount& account) {
  if (auto ok = supported(app); !ok) return ok;
  std::string window = label(app, owner, account.id);
  app::Shell& shell = app.shell();
  if (shell.has_window(window)) return bring_forward(shell, window);

  app::SiteWindowConfig config;
  config.label = window;
  config.url = kPageAddress;
  config.title = account.name + kTitleSuffix;
  config.width = kWidth;
  config.height = kHeight;
  config.min_width = kMinWidth;
  config.min_height = kMinHeight;
  config.background = site_windows::kBackground;
  config.user_agent = site_windows::kUserAgent;
  config.data_store = profile_id(ostrel_account::application_identifier(app), owner, account.id);
  config.navigation = navigation_handler(app);
  config.new_window = new_window_handler(app);
  // The reveal is asked for before the window exists, so that a page that
  // loads at once still finds it.
  window_chrome::reveal_new_window(app, window);
  if (!shell.create_site_window(config)) return fail(kOpenFailedText);
  return {};
}

Result close_all(const app::AppHandle& app) {
  return site_windows::close_labelled(app.shell(), kLabelPrefix, kHideAllFailedText, kCloseAllFailedText);
}

boost::asio::awaitable<CommandReply> accounts_command(const app::CommandCall& call, const app::Args& args) {
  const app::AppHandle& app = call.app;
  std::string owner = args.text("expectedOwner");
  std::string action = args.text("action");
  std::optional<std::string> id = args.optional_text("id");
  std::optional<std::string> name = args.optional_text("name");

  auto& account_state = app.state<ostrel_account::AccountState>();
  auto held = co_await account_state.account_lock.lock();
  auto session = ostrel_account::load_slot_mode(app, ostrel_account::kUserSlot, keychain::Interaction::Never);
  if (!session) co_return std::unexpected(std::move(session.error()));
  if (!*session || (*session)->user.sub != owner) co_return fail(kAccountChangedText);

  auto list = load(app, owner);
  if (!list) co_return std::unexpected(std::move(list.error()));

  Result done;
  if (action == "add") {
    done = co_await add(app, owner, *list, name);
  } else if (action != "list") {
    const WebAccount* account = find(*list, id);
    if (account == nullptr) co_return fail(kNotFoundText);
    std::string window = label(app, owner, account->id);
    if (action == "open") {
      done = open(app, owner, *account);
    } else if (action == "close") {
      if (app.shell().has_window(window) && !app.shell().window_step(window, app::WindowStep::Close)) {
        done = fail(kCloseFailedText);
      }
    } else {
      WebAccount chosen = *account;
      done = co_await forget(app, owner, *list, chosen);
    }
  }
  if (!done) co_return std::unexpected(std::move(done.error()));

  Json accounts = Json::array();
  for (const auto& account : *list) accounts.push_back(to_json(account));
  co_return Json{{"owner", owner}, {"accounts", std::move(accounts)}};
}

void register_commands(app::CommandTable& table) {
  table.serve("whatsapp_web_accounts", app::AsyncBody(accounts_command));
}

void attach(const app::AppHandle& app) {
  app.state<ostrel_account::AccountNeighbours>().close_whatsapp_windows =
      [](app::AppHandle handle) -> boost::asio::awaitable<std::expected<void, std::string>> {
    co_return close_all(handle);
  };
}

}  // namespace ostrel::whatsapp_web
