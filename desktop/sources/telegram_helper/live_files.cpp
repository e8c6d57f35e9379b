#include "desktop/sources/telegram_helper/live_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "core/bytes.h"
#include "core/crypto.h"
#include "core/json.h"
#include "core/uuid.h"
#include "desktop/account/keychain.h"
#include "desktop/account/slots.h"
#include "desktop/sources/helper_supervisor/helper_files.h"
#include "desktop/local_store/store_bridge.h"

namespace ostrel::telegram_helper {

namespace {

constexpr char kProgramKey[] = "telegram-live";
constexpr char kFolderTag[] = "ostrel-telegram-helper:v1";
constexpr std::int64_t kMaxApiId = 2'147'483'647;
constexpr std::int64_t kDefaultHistory = 7'776'000;  // 90 days
constexpr std::size_t kStoreKeyBytes = 32;

std::string service(const app::AppHandle& app, std::string_view item) {
  return ostrel_account::application_identifier(app) + "." + std::string(item);
}

std::string account_of(std::string_view owner_key) { return crypto::sha256_hex(owner_key); }

std::optional<std::string> binding_of(const fs::path& folder) {
  auto binding = helper_supervisor::read_binding(folder);
  if (binding.state != helper_supervisor::Binding::State::Bound) return std::nullopt;
  return binding.account_hash;
}

// Reads a small file without following a link.
std::optional<std::string> read_small(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> text;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= 256) {
    std::string buffer(257, '\0');
    ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got >= 0) {
      buffer.resize(static_cast<std::size_t>(got));
      text = std::move(buffer);
    }
  }
  ::close(fd);
  return text;
}

std::string_view trimmed(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

}  // namespace

Credentials::~Credentials() { wipe(api_hash); }

std::optional<fs::path> helper_path(const app::AppHandle& app) {
  const auto& data = app.options().data_dir;
  if (!data) return std::nullopt;
  return *data / helper_supervisor::kHelpersFolder / kHelperName;
}

std::optional<fs::path> owner_dir(const app::AppHandle& app, std::string_view owner_key) {
  const auto& data = app.options().data_dir;
  if (!data) return std::nullopt;
  std::string tagged = std::string(kFolderTag) + '\0' + std::string(owner_key);
  return *data / kProgramKey / crypto::sha256_hex(tagged).substr(0, 32);
}

bool switch_on(const fs::path& folder, std::string_view marker) {
  std::error_code error;
  return fs::symlink_status(folder / marker, error).type() == fs::file_type::regular;
}

bool set_switch(const fs::path& folder, std::string_view marker, bool on) {
  fs::path path = folder / marker;
  if (!on) {
    std::error_code error;
    fs::remove(path, error);
    return !error;
  }
  if (!helper_supervisor::prepare_account_dir(folder)) return false;
  if (switch_on(folder, marker)) return true;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  return switch_on(folder, marker);
}

bool send_switch(const fs::path& folder) {
  auto text = read_small(folder / kSendSwitch);
  if (!text) return false;
  std::string_view marker = trimmed(*text);
  if (!helper_supervisor::is_account_hash(marker)) return false;
  auto binding = binding_of(folder);
  return binding && *binding == marker;
}

bool set_send_switch(const fs::path& folder, bool on) {
  if (!on) {
    std::error_code error;
    fs::remove(folder / kSendSwitch, error);
    return !error;
  }
  auto binding = binding_of(folder);
  auto id = uuid::random();
  if (!binding || !id) return false;
  fs::path temporary = folder / ("." + std::string(kSendSwitch) + "." + uuid::simple(*id));
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = write_all(fd, *binding) && ::fsync(fd) == 0;
  written = ::close(fd) == 0 && written;
  if (written && ::rename(temporary.c_str(), (folder / kSendSwitch).c_str()) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

std::optional<Credentials> credentials(const app::AppHandle& app, std::string_view owner_key) {
  auto stored = keychain::read_password(ostrel_account::secrets(app), service(app, kCredentialsItem),
                                        account_of(owner_key));
  if (!stored) return std::nullopt;
  auto value = json::parse_strict(stored->text());
  if (!value || !value->is_object()) return std::nullopt;
  auto id = value->find("apiId");
  auto hash = value->find("apiHash");
  std::optional<Credentials> found;
  if (id != value->end() && hash != value->end() && id->is_number_integer() && hash->is_string()) {
    bool in_range = id->is_number_unsigned() ? id->get<std::uint64_t>() <= std::uint64_t(kMaxApiId)
                                             : id->get<std::int64_t>() >= 1 && id->get<std::int64_t>() <= kMaxApiId;
    std::string text = hash->get<std::string>();
    if (in_range && id->get<std::int64_t>() >= 1 && valid_api_hash(text)) {
      found.emplace(id->get<std::int64_t>(), std::move(text));
    } else {
      wipe(text);
    }
  }
  if (hash != value->end() && hash->is_string()) wipe(hash->get_ref<std::string&>());
  return found;
}

std::expected<void, std::string> save_credentials(const app::AppHandle& app, std::string_view owner_key,
                                                  std::int64_t api_id, std::string_view api_hash) {
  std::string text;
  json::OrderedWriter(text).begin_object().text_member("apiHash", api_hash).integer_member("apiId", api_id).end_object();
  auto status = keychain::write_password(ostrel_account::secrets(app), service(app, kCredentialsItem),
                                         account_of(owner_key),
                                         ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  wipe(text);
  if (status != keychain::kSuccess) return std::unexpected(std::string(kSaveFailedText));
  return {};
}

void delete_credentials(const app::AppHandle& app, std::string_view owner_key) {
  keychain::delete_password(ostrel_account::secrets(app), service(app, kCredentialsItem), account_of(owner_key));
}

std::optional<std::string> store_key(const app::AppHandle& app, std::string_view owner_key) {
  auto& backend = ostrel_account::secrets(app);
  const std::string item = service(app, kStoreKeyItem), account = account_of(owner_key);
  auto stored = keychain::read_password(backend, item, account);
  if (stored) {
    if (stored->size() != kStoreKeyBytes) return std::nullopt;
    return to_hex(stored->view());
  }
  if (stored.error() != keychain::kItemNotFound) return std::nullopt;
  auto fresh = crypto::random_bytes(kStoreKeyBytes);
  if (!fresh || keychain::write_password(backend, item, account, fresh->view()) != keychain::kSuccess) {
    return std::nullopt;
  }
  return to_hex(fresh->view());
}

std::optional<Secrets> secrets(const app::AppHandle& app, std::string_view owner_key) {
  auto found = credentials(app, owner_key);
  if (!found) return std::nullopt;
  auto key = store_key(app, owner_key);
  if (!key) return std::nullopt;
  return Secrets(std::move(*key), std::move(found->api_hash), found->api_id);
}

boost::asio::awaitable<std::optional<std::int64_t>> archive_ready(app::AppHandle app, std::string owner_key,
                                                                  std::uint64_t generation) {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                 .count();
  json::Json action{{"command", "archive_settings"}, {"source", "telegram"}, {"operation", "get"}, {"now", now}};
  auto reply = co_await local_store::request(app, generation, std::move(owner_key), std::move(action));
  if (!reply || !reply->is_object()) co_return std::nullopt;
  auto sources = reply->find("sources");
  if (sources == reply->end() || !sources->is_array() || sources->empty()) co_return std::nullopt;
  const json::Json& first = (*sources)[0];
  if (!first.is_object()) co_return std::nullopt;
  auto enabled = first.find("enabled");
  auto consent = first.find("generation");
  bool on = enabled != first.end() && enabled->is_boolean() && enabled->get<bool>() && consent != first.end() &&
            consent->is_number_integer() && consent->get<std::int64_t>() > 0 &&
            !(consent->is_number_unsigned() && consent->get<std::uint64_t>() > std::uint64_t(INT64_MAX));
  if (!on) co_return std::nullopt;
  auto from = first.find("backfillFrom");
  if (from != first.end() && from->is_number_integer() &&
      !(from->is_number_unsigned() && from->get<std::uint64_t>() > std::uint64_t(INT64_MAX))) {
    co_return from->get<std::int64_t>();
  }
  co_return now - kDefaultHistory;
}

}  // namespace ostrel::telegram_helper
