#include "desktop/shell/linkedin_web.h"

#include "core/base64.h"
#include "desktop/account/account_state.h"
#include "desktop/account/slots.h"
#include "desktop/app/events.h"
#include "desktop/shell/linkedin_profile_key.h"
#include "desktop/shell/window_chrome.h"
#include "desktop/account/account_neighbours.h"

namespace ostrel::linkedin_web {

namespace {

using app::CommandReply;
using json::Json;

std::unexpected<std::string> fail(const char* text) { return std::unexpected(std::string(text)); }

bool is_capture_address(const web_address::Address& address) {
  return linkedin_host(address) && address.path == kCapturePath;
}

bool image_host(const std::string& host) {
  std::string_view h = host, image = kImageHost;
  return h == image || (h.size() > image.size() && h.ends_with(image) && h[h.size() - image.size() - 1] == '.');
}

Json photo(const Json& record) {
  auto it = record.find("photoUrl");
  if (it == record.end() || !it->is_string()) return nullptr;
  auto address = web_address::parse(it->get_ref<const std::string&>());
  if (!address || address->scheme != "https" || !address->host || !image_host(*address->host)) return nullptr;
  std::string written = address->serialise();
  if (written.size() > kMaxPhotoBytes) return nullptr;
  return written;
}

boost::asio::awaitable<void> capture_task(app::AppHandle app, std::string window, std::string owner, std::string url) {
  std::optional<std::string> page = app.shell().page_address(window);
  auto fields = capture(url, page);
  if (!fields) co_return;
  app.emit_to("main", app::events::kLinkedInProfile, Json{{"fields", std::move(*fields)}, {"owner", owner}});
  if (app.shell().has_window("main")) {
    (void)app.shell().window_step("main", app::WindowStep::Show);
    (void)app.shell().window_step("main", app::WindowStep::Focus);
  }
}

// Every navigation the page starts: a capture address starts a capture
// and never loads; other LinkedIn addresses stay; the rest leave for the
// default handler when they may.
std::function<bool(const std::string&)> navigation_handler(app::AppHandle app, std::string window,
                                                           std::string owner) {
  return [app, window, owner](const std::string& url) {
    auto address = web_address::parse(url);
    if (address && is_capture_address(*address)) {
      std::string handed = url;
      app.runtime().spawn(capture_task(app, window, owner, handed));
      return false;
    }
    if (address && linkedin_host(*address)) return true;
    site_windows::hand_out(app, url);
    return false;
  };
}

}  // namespace

site_windows::DerivedId label_id(std::string_view application, const std::string& owner) {
  return site_windows::derived_id({std::string(application), "linkedin-web", owner});
}

site_windows::DerivedId data_store_id(std::string_view application, const std::string& owner) {
  return site_windows::derived_id({std::string(application), "linkedin-web-store", owner});
}

std::string label(const app::AppHandle& app, const std::string& owner) {
  return kLabelPrefix + site_windows::hex(label_id(ostrel_account::application_identifier(app), owner));
}

site_windows::DerivedId data_store(const app::AppHandle& app, const std::string& owner) {
  return data_store_id(ostrel_account::application_identifier(app), owner);
}

bool linkedin_host(const web_address::Address& address) {
  if (!site_windows::secure_address(address) || !address.host) return false;
  std::string_view host = *address.host, domain = kDomain;
  return host == domain ||
         (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.');
}

std::optional<std::string> profile_page(std::string_view url) {
  auto address = web_address::parse(url);
  if (!address || !linkedin_host(*address) || !address->path.starts_with("/in/")) return std::nullopt;
  auto key = linkedin::profile_key(url);
  if (!key || !key->starts_with("in/")) return std::nullopt;
  return key;
}

std::string text(const Json& record, std::string_view member, std::size_t limit) {
  auto it = record.find(std::string(member));
  if (it == record.end() || !it->is_string()) return {};
  return site_windows::fold_white(site_windows::first_scalars(it->get_ref<const std::string&>(), limit));
}

std::optional<Json> capture(std::string_view capture_url, const std::optional<std::string>& page_url) {
  auto address = web_address::parse(capture_url);
  if (!address || !is_capture_address(*address) || address->fragment) return std::nullopt;
  auto pairs = web_address::form_decode(address->query.value_or(""));
  if (pairs.size() != 1 || pairs[0].first != "p" || pairs[0].second.size() > kMaxPayloadBytes) return std::nullopt;
  auto payload = base64::decode_url(pairs[0].second);
  if (!payload) return std::nullopt;
  auto record = json::parse_strict(*payload);
  if (!record || !record->is_object()) return std::nullopt;

  auto profile = record->find("profileUrl");
  if (profile == record->end() || !profile->is_string()) return std::nullopt;
  auto key = linkedin::profile_key(profile->get_ref<const std::string&>());
  if (!key || !key->starts_with("in/")) return std::nullopt;
  if (!page_url) return std::nullopt;
  auto shown = profile_page(*page_url);
  if (!shown || *shown != *key) return std::nullopt;

  std::string name = text(*record, "name", kNameLimit);
  if (name.empty()) return std::nullopt;
  return Json{{"company", text(*record, "company", kCompanyLimit)},
              {"headline", text(*record, "headline", kHeadlineLimit)},
              {"location", text(*record, "location", kLocationLimit)},
              {"name", name},
              {"photoUrl", photo(*record)},
              {"profileKey", *key},
              {"profileUrl", linkedin::profile_url(*key)},
              {"role", text(*record, "role", kRoleLimit)}};
}

std::expected<void, std::string> supported(const app::AppHandle& app) {
  auto stores = app.shell().site_data_stores();
  if (!stores) return fail(kSupportUnknownText);
  if (!*stores) return fail(kUnsupportedText);
  return {};
}

std::expected<void, std::string> close_all(const app::AppHandle& app) {
  return site_windows::close_labelled(app.shell(), kLabelPrefix, kHideAllFailedText, kCloseAllFailedText);
}

boost::asio::awaitable<CommandReply> open_command(const app::CommandCall& call, const app::Args& args) {
  const app::AppHandle& app = call.app;
  std::string owner = args.text("expectedOwner");
  std::optional<std::string> wanted = args.optional_text("url");

  auto& account_state = app.state<ostrel_account::AccountState>();
  auto held = co_await account_state.account_lock.lock();
  auto session = ostrel_account::load_slot_mode(app, ostrel_account::kUserSlot, keychain::Interaction::Never);
  if (!session) co_return std::unexpected(std::move(session.error()));
  if (!*session || (*session)->user.sub != owner) co_return fail(kAccountChangedText);

  std::string url = std::string(kSiteOrigin) + kFeedPath;
  if (wanted) {
    auto address = web_address::parse(*wanted);
    if (!address || !linkedin_host(*address)) co_return fail(kAddressText);
    url = address->serialise();
  }

  std::string window = label(app, owner);
  app::Shell& shell = app.shell();
  if (shell.has_window(window)) {
    if (!shell.window_step(window, app::WindowStep::Show)) co_return fail(kShowFailedText);
    (void)shell.window_step(window, app::WindowStep::Unminimize);
    if (!shell.window_step(window, app::WindowStep::Focus)) co_return fail(kFocusFailedText);
    co_return Json(nullptr);
  }
  if (auto ok = supported(app); !ok) co_return std::unexpected(std::move(ok.error()));

  app::SiteWindowConfig config;
  config.label = window;
  config.url = url;
  config.title = kTitle;
  config.width = kWidth;
  config.height = kHeight;
  config.min_width = kMinWidth;
  config.min_height = kMinHeight;
  config.background = site_windows::kBackground;
  config.user_agent = site_windows::kUserAgent;
  config.data_store = data_store(app, owner);
  config.page_script = page_script();
  config.navigation = navigation_handler(app, window, owner);
  config.new_window = [app](const std::string& requested) { site_windows::hand_out(app, requested); };
  window_chrome::reveal_new_window(app, window);
  if (!shell.create_site_window(config)) co_return fail(kOpenFailedText);
  co_return Json(nullptr);
}

void register_commands(app::CommandTable& table) {
  table.serve("open_linkedin_browser", app::AsyncBody(open_command));
}

void attach(const app::AppHandle& app) {
  app.state<ostrel_account::AccountNeighbours>().close_linkedin_windows =
      [](app::AppHandle handle) -> boost::asio::awaitable<std::expected<void, std::string>> {
    co_return close_all(handle);
  };
}

}  // namespace ostrel::linkedin_web
