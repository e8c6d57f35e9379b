#include "desktop/account/slots.h"

#include <chrono>
#include <memory>
#include <system_error>

#include "desktop/account/account_state.h"
#include "desktop/account/keychain.h"
#include "desktop/account/service_addresses.h"
#include "desktop/account/system_keychain.h"
#include "desktop/app/context.h"

namespace ostrel::ostrel_account {

namespace {


// Runs `work` under the cache lock, or answers the unusable-cache text.
template <typename R, typename F>
R with_cache(const app::AppHandle& app, F work) {
  auto& state = app.state<AccountState>();
  try {
    std::lock_guard lock(state.cache_lock);
    return work(state.sessions);
  } catch (const std::system_error&) {
    return std::unexpected(std::string(kCacheUnavailableText));
  }
}

}  // namespace

std::string application_identifier(const app::AppHandle& app) {
  const std::string& configured = app.context().identifier;
  return configured.empty() ? std::string(app::kIdentifier) : configured;
}

std::string service(const app::AppHandle& app) { return application_identifier(app) + "." + kAccountService; }

keychain::SecretBackend& secrets(const app::AppHandle& app) {
  if (app.options().secrets) return *app.options().secrets;
  static keychain::SystemKeychain system;
  return system;
}

std::uint64_t now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::string default_resource(const app::AppHandle& app) { return addresses(app).api_base(); }

std::expected<std::optional<SecretBytes>, std::string> read_session_bytes(const app::AppHandle& app,
                                                                          std::string_view slot,
                                                                          keychain::Interaction interaction) {
  std::string svc = service(app);
  auto read = interaction == keychain::Interaction::Allowed
                  ? keychain::unlock_password(secrets(app), svc, slot)
                  : keychain::read_password(secrets(app), svc, slot);
  if (!read) {
    switch (read.error()) {
      case keychain::kItemNotFound:
        return std::optional<SecretBytes>();
      case keychain::kInteractionNotAllowed:
      case keychain::kAuthFailed:
      case keychain::kUserCanceled:
        return std::unexpected(std::string(kApprovalNeededText));
      default:
        return std::unexpected(std::string(kKeychainFailedText));
    }
  }
  if (!read_session(read->text(), default_resource(app))) return std::unexpected(std::string(kUnreadableText));
  return std::optional<SecretBytes>(std::move(*read));
}

std::expected<std::optional<Session>, std::string> load_slot_mode(const app::AppHandle& app, std::string_view slot,
                                                                  keychain::Interaction interaction) {
  using Result = std::expected<std::optional<Session>, std::string>;
  return with_cache<Result>(app, [&](keychain::SessionCache& cache) -> Result {
    auto bytes = cache.read(slot, [&] { return read_session_bytes(app, slot, interaction); });
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (!*bytes) return std::optional<Session>();
    auto session = read_session((*bytes)->text(), default_resource(app));
    if (!session) return std::unexpected(std::string(kUnreadableText));
    return session;
  });
}

std::expected<void, std::string> save_slot(const app::AppHandle& app, std::string_view slot, const Session& session) {
  using Result = std::expected<void, std::string>;
  SecretBytes bytes = write_session(session);
  if (bytes.empty()) return std::unexpected(std::string(kEncodeFailedText));
  return with_cache<Result>(app, [&](keychain::SessionCache& cache) -> Result {
    return cache.save(slot, bytes.view(), [&]() -> Result {
      if (keychain::write_password(secrets(app), service(app), slot, bytes.view()) != keychain::kSuccess) {
        return std::unexpected(std::string(kSaveFailedText));
      }
      return {};
    });
  });
}

std::expected<void, std::string> clear_slot(const app::AppHandle& app, std::string_view slot) {
  using Result = std::expected<void, std::string>;
  return with_cache<Result>(app, [&](keychain::SessionCache& cache) -> Result {
    return cache.remove(slot, [&]() -> Result {
      auto status = keychain::delete_password(secrets(app), service(app), slot);
      if (status != keychain::kSuccess && status != keychain::kItemNotFound) {
        return std::unexpected(std::string(kRemoveFailedText));
      }
      return {};
    });
  });
}

}  // namespace ostrel::ostrel_account
