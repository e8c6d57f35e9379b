#include "desktop/sign_in/account_pages.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/uuid.h"
#include "desktop/account/http_client.h"
#include "desktop/account/owner_guard.h"
#include "desktop/account/service_addresses.h"
#include "desktop/sign_in/sign_in_requests.h"

namespace ostrel::ostrel_account {

namespace {

using app::Args;
using app::CommandCall;
using app::CommandReply;

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kPages = {{
    {"today", "/home"},
    {"inbox", "/inbox"},
    {"calendar", "/calendar"},
    {"contacts", "/contacts"},
    {"timeline", "/timeline"},
    {"integrations", "/integrations"},
}};
constexpr std::array<std::string_view, 7> kSections = {
    "profile", "privacy", "location", "calendars", "life-graph", "agent-access", "notifications",
};

std::unexpected<std::string> fail(const char* text) { return std::unexpected(std::string(text)); }

bool integration_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

CommandReply open_page_command(const CommandCall& call, const Args& args) {
  auto opened = open_ostrel_page(call.app, args.text("page"), args.optional_text("integration"));
  if (!opened) return std::unexpected(std::move(opened.error()));
  return json::Json(nullptr);
}

CommandReply open_settings_command(const CommandCall& call, const Args& args) {
  auto opened = open_ostrel_settings(call.app, args.text("section"));
  if (!opened) return std::unexpected(std::move(opened.error()));
  return json::Json(nullptr);
}

boost::asio::awaitable<CommandReply> integrations_command(const CommandCall& call, const Args&) {
  auto status = co_await cloud_integrations_status(call.app);
  if (!status) co_return std::unexpected(std::move(status.error()));
  co_return std::move(*status);
}

}  // namespace

std::expected<std::string, std::string> page_address(std::string_view origin, std::string_view page,
                                                     const std::optional<std::string>& integration) {
  auto found = std::find_if(kPages.begin(), kPages.end(), [page](const auto& p) { return p.first == page; });
  if (found == kPages.end()) return fail(kUnknownDestinationText);
  std::string address = std::string(origin) + std::string(found->second);
  if (!path_and_query(address)) return fail(kInvalidDestinationText);
  std::vector<std::pair<std::string, std::string>> query;
  if (integration) {
    if (page != "integrations" || integration->size() > kMaxIntegrationBytes ||
        !std::all_of(integration->begin(), integration->end(), integration_character)) {
      return fail(kInvalidIntegrationText);
    }
    query.emplace_back("open", *integration);
  }
  query.emplace_back("desktop", "web");
  return address + "?" + form_encode(query);
}

std::expected<std::string, std::string> settings_address(std::string_view origin, std::string_view section) {
  if (std::find(kSections.begin(), kSections.end(), section) == kSections.end()) return fail(kUnknownSectionText);
  return std::string(origin) + "/home?settings=1&settingsTab=" + std::string(section);
}

std::expected<void, std::string> open_ostrel_page(const app::AppHandle& app, std::string_view page,
                                                  const std::optional<std::string>& integration) {
  auto address = page_address(addresses(app).issuer, page, integration);
  if (!address) return std::unexpected(std::move(address.error()));
  if (!app.open_link(*address)) return fail(kOpenPageFailedText);
  return {};
}

std::expected<void, std::string> open_ostrel_settings(const app::AppHandle& app, std::string_view section) {
  auto address = settings_address(addresses(app).issuer, section);
  if (!address) return std::unexpected(std::move(address.error()));
  if (!app.open_link(*address)) return fail(kOpenSettingsFailedText);
  return {};
}

std::expected<json::Json, std::string> integrations_summary(const json::Json& data) {
  auto member = [&data](const char* name) -> const json::Json* {
    if (!data.is_object()) return nullptr;
    auto it = data.find(name);
    return it == data.end() ? nullptr : &*it;
  };
  if (const json::Json* partial = member("partial"); partial != nullptr && *partial == true) {
    return fail(kPartialConnectionsText);
  }
  const json::Json* connections = member("connections");
  if (connections == nullptr || !connections->is_array()) return fail(kConnectionsUnavailableText);
  json::Json result = json::Json::object();
  for (const auto& connection : *connections) {
    if (!connection.is_object()) continue;
    auto provider = connection.find("provider");
    if (provider == connection.end() || !provider->is_string()) continue;
    const std::string& name = provider->get_ref<const std::string&>();
    if (!result.contains(name)) result[name] = {{"connected", true}, {"lastSync", nullptr}};
    auto last = connection.find("lastSync");
    if (last == connection.end() || !last->is_string()) continue;
    json::Json& kept = result[name]["lastSync"];
    if (kept.is_null() || kept.get_ref<const std::string&>() < last->get_ref<const std::string&>()) kept = *last;
  }
  return result;
}

Async<json::Json> cloud_integrations_status(app::AppHandle app) {
  std::uint64_t g0 = account_generation(app);
  ReadRequest request;
  request.path = "integrations";
  auto read = co_await read_api(app, std::move(request));
  if (!read) co_return std::unexpected(std::move(read.error()));
  if (account_generation(app) != g0) co_return fail(kAccountChangedText);
  co_return integrations_summary((*read)["data"]);
}

Async<json::Json> read_calendar_page(app::AppHandle app, std::string from, std::string to,
                                     std::optional<std::string> cursor, std::optional<std::string> as_of) {
  ReadRequest request;
  request.path = "desktop/events";
  request.range.emplace(std::move(from), std::move(to));
  if (cursor || as_of) request.page = ReadPage{std::move(cursor), std::move(as_of)};
  co_return co_await read_api(app, std::move(request));
}

Async<json::Json> read_contact_detail(app::AppHandle app, std::string id) {
  auto parsed = uuid::parse(id);
  if (!parsed) co_return fail(kChooseContactText);
  ReadRequest request;
  request.path = "desktop/contacts/" + uuid::hyphenated(*parsed);
  co_return co_await read_api(app, std::move(request));
}

bool desktop_session_scope(const std::vector<std::string>& granted) {
  return std::find(granted.begin(), granted.end(), "desktop.session") != granted.end();
}

void register_page_commands(app::CommandTable& table) {
  table.serve("open_ostrel_page", app::SyncBody(open_page_command));
  table.serve("open_ostrel_settings", app::SyncBody(open_settings_command));
  table.serve("cloud_integrations_status", app::AsyncBody(integrations_command));
}

}  // namespace ostrel::ostrel_account
