#include "desktop/peers/ostrel_messages/service.h"

#include <ctime>

#include "core/crypto.h"
#include "desktop/account/slots.h"
#include "desktop/account/system_keychain.h"

namespace ostrel::ostrel_messages {

std::string owner_hash(std::string_view owner) { return crypto::sha256_hex(owner); }

std::string account_prefix(std::string_view owner) { return owner_hash(owner).substr(0, 32); }

std::int32_t utc_offset_minutes() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) == nullptr) return 0;
  return static_cast<std::int32_t>(local.tm_gmtoff / 60);
}

std::expected<std::filesystem::path, std::string> owner_dir(const app::AppHandle& app, std::string_view owner) {
  const auto& data = app.options().data_dir;
  if (!data || data->empty()) return std::unexpected(std::string(kStorageUnavailable));
  return *data / kFolder / owner_hash(owner);
}

std::expected<OpenedStore, std::string> open_store_at(const std::filesystem::path& folder,
                                                      std::shared_ptr<keychain::SecretBackend> backend,
                                                      std::string service, std::string_view owner) {
  auto store = SealedStore::open(folder, std::move(backend), std::move(service), account_prefix(owner));
  if (!store) return std::unexpected(store.error());
  return OpenedStore{std::move(*store), ServiceEnv{folder / kAuditFile, std::chrono::milliseconds(8'000),
                                                   utc_offset_minutes()}};
}

std::expected<OpenedStore, std::string> open_store(const app::AppHandle& app, std::string_view owner) {
  auto folder = owner_dir(app, owner);
  if (!folder) return std::unexpected(folder.error());
  std::shared_ptr<keychain::SecretBackend> backend = app.options().secrets;
  if (!backend) backend = std::make_shared<keychain::SystemKeychain>();
  return open_store_at(*folder, std::move(backend), ostrel_account::application_identifier(app) + "." + std::string(kFolder),
                       owner);
}

std::optional<Id16> parse_id(std::string_view text) {
  if (text.size() != 32) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Id16 id{};
  for (std::size_t i = 0; i < 16; ++i) {
    int high = digit(text[2 * i]), low = digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    id[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return id;
}

std::string id_text(const Id16& id) { return to_hex(id); }

json::Json StatusView::to_json() const {
  return json::Json{{"handle", handle},
                    {"relayUrl", relay_url},
                    {"connected", connected},
                    {"error", error ? json::Json(*error) : json::Json(nullptr)},
                    {"agentReady", agent_ready},
                    {"needsYou", needs_you},
                    {"requests", requests}};
}

Service::Service(SealedStore store, ServiceConfig config, ServiceEnv env)
    : store(store), client_store(std::move(store)), handle(std::move(config.handle)),
      relay_url(std::move(config.relay_url)), env(std::move(env)) {}

std::unique_ptr<Service> Service::assemble(SealedStore store, ServiceConfig config, ServiceEnv env) {
  std::unique_ptr<Service> service(new Service(std::move(store), std::move(config), std::move(env)));
  if (auto plain = service->store.get(KIND_NAMED, crypto::as_bytes(kAgentModesRecord))) {
    if (auto modes = decode_modes(plain->view())) service->agent_modes = std::move(*modes);
  }
  // What waits for the owner's check outlives a restart, and so does the
  // question it waits for.
  for (const auto& kept : service->store.awaiting_identity()) service->identity_changed.insert(kept.from.handle.text());
  return service;
}

std::unique_ptr<Service> Service::open(SealedStore store, ServiceEnv env) {
  auto plain = store.get(KIND_NAMED, crypto::as_bytes("config"));
  if (!plain) return nullptr;
  auto config = decode_config(plain->view());
  if (!config) return nullptr;
  if (!store.load_identity()) return nullptr;
  return assemble(std::move(store), std::move(*config), std::move(env));
}

std::size_t Service::requests() {
  std::size_t n = 0;
  for (const auto& contact : store.contacts()) n += contact.state == msg::ContactState::Request ? 1 : 0;
  return n;
}

StatusView Service::status() {
  StatusView view;
  view.handle = handle.text();
  view.relay_url = relay_url;
  view.connected = client && client->connected();
  view.error = store.fault();
  if (!view.error) view.error = error;
  view.requests = requests();
  view.agent_ready = agent != nullptr;
  view.needs_you = agent ? agent->needs_you().size() : 0;
  return view;
}

msg::ClientConfig Service::client_config() const {
  msg::ClientConfig config;
  config.relay_url = relay_url;
  config.request_timeout = env.request_timeout;
  config.list_check_interval = env.list_check;
  config.one_time_batch = 50;
  config.pq_batch = 10;
  config.low_water = 10;
  config.delivery_receipts = true;
  config.contact_policy = true;
  config.trust = env.trust;
  return config;
}

void shutdown(OstrelMessagesState& state) {
  state.generation.fetch_add(1);
  if (!state.slot.try_lock()) return;
  app::AsyncLock::Guard guard(&state.slot);
  state.running.reset();
}

void shutdown(const app::AppHandle& app) { shutdown(app.state<OstrelMessagesState>()); }

}  // namespace ostrel::ostrel_messages
