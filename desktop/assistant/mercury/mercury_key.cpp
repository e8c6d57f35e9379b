#include "desktop/assistant/mercury/mercury_key.h"

#include "core/crypto.h"
#include "core/json.h"
#include "desktop/account/keychain.h"
#include "desktop/account/slots.h"
#include "desktop/assistant/mercury/mercury_connector.h"

namespace ostrel::mercury {

namespace {

using app::Args;
using app::CommandCall;
using app::CommandReply;
using json::Json;

constexpr char kServiceSuffix[] = ".mercury";

Json key_state(bool set) { return Json{{"set", set}}; }

// The answer of one action, run off the runtime's threads: the keyring blocks.
std::expected<Json, std::string> act(const app::AppHandle& app, const std::string& action, std::string* key) {
  if (action == "set") {
    if (key == nullptr || key->empty()) return std::unexpected(std::string(kEmptyKeyText));
    if (!valid_header_value(*key)) return std::unexpected(std::string(kKeyCharactersText));
    if (auto saved = save_key(app, *key); !saved) return std::unexpected(std::move(saved.error()));
    return key_state(true);
  }
  if (action == "remove") {
    if (auto removed = remove_key(app); !removed) return std::unexpected(std::move(removed.error()));
    return key_state(false);
  }
  auto stored = load_key(app);
  if (!stored) return std::unexpected(std::move(stored.error()));
  return key_state(stored->has_value());
}

boost::asio::awaitable<CommandReply> key_command(const CommandCall& call, const Args& args) {
  std::string action = args.text("action");
  std::optional<std::string> key = args.optional_text("apiKey");
  auto app = call.app;
  auto answer = co_await app.runtime().blocking([&] { return act(app, action, key ? &*key : nullptr); });
  if (key) wipe(*key);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return std::move(*answer);
}

}  // namespace

std::string key_service(const app::AppHandle& app) {
  return ostrel_account::application_identifier(app) + kServiceSuffix;
}

std::expected<std::optional<SecretBytes>, std::string> load_key(const app::AppHandle& app) {
  auto stored = keychain::read_password(ostrel_account::secrets(app), key_service(app), kKeyAccount);
  if (stored) return std::optional<SecretBytes>(std::move(*stored));
  if (stored.error() == keychain::kItemNotFound) return std::optional<SecretBytes>();
  return std::unexpected(std::string(kKeyringReadText));
}

std::expected<void, std::string> save_key(const app::AppHandle& app, std::string_view key) {
  auto status = keychain::write_password(ostrel_account::secrets(app), key_service(app), kKeyAccount,
                                         crypto::as_bytes(key));
  if (status != keychain::kSuccess) return std::unexpected(std::string(kKeyringWriteText));
  return {};
}

std::expected<void, std::string> remove_key(const app::AppHandle& app) {
  auto status = keychain::delete_password(ostrel_account::secrets(app), key_service(app), kKeyAccount);
  if (status != keychain::kSuccess && status != keychain::kItemNotFound) {
    return std::unexpected(std::string(kKeyringRemoveText));
  }
  return {};
}

void register_key_command(app::CommandTable& table) {
  table.serve("mercury_api_key", app::AsyncBody(key_command));
}

}  // namespace ostrel::mercury
