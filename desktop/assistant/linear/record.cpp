#include "desktop/assistant/linear/record.h"

#include <exception>

#include "core/crypto.h"
#include "desktop/account/keychain.h"
#include "desktop/account/slots.h"
#include "desktop/app/app_handle.h"

namespace ostrel::linear {

namespace {

using json::Json;

constexpr char kServiceSuffix[] = ".linear";

// A text member: absent is `fallback`; any other type fails.
std::optional<std::string> text_member(const Json& object, const char* key, std::optional<std::string> fallback) {
  auto it = object.find(key);
  if (it == object.end()) return fallback;
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Json any_member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? Json(nullptr) : *it;
}

bool whole_positive(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() >= 1;
  if (value.is_number_integer()) return value.get<std::int64_t>() >= 1;
  return false;
}

}  // namespace

std::string write_record(const Record& record) {
  std::string out;
  json::OrderedWriter w(out);
  w.begin_object()
      .text_member("access", record.access)
      .text_member("source", record.source)
      .text_member("label", record.label)
      .member("credentials", record.credentials)
      .member("binding", record.binding)
      .end_object();
  return out;
}

std::optional<Record> read_record(std::string_view stored) {
  auto parsed = json::parse_strict(stored);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto access = text_member(*parsed, "access", std::string());
  auto source = text_member(*parsed, "source", std::nullopt);
  auto label = text_member(*parsed, "label", std::nullopt);
  if (!access || !source || !label) return std::nullopt;
  return Record{std::move(*access), std::move(*source), std::move(*label), any_member(*parsed, "credentials"),
                any_member(*parsed, "binding")};
}

std::expected<Record, std::string> connection_record(const Json& output, const Json& credentials) {
  auto source = output.find("source");
  if (!output.is_object() || source == output.end() || (*source != kDirect && *source != kCodex)) {
    return std::unexpected(std::string(kInvalidConnectionText));
  }
  auto count = output.find("toolCount");
  auto access = output.find("access");
  if (count == output.end() || !whole_positive(*count) || access == output.end() || *access != kReadWrite) {
    return std::unexpected(std::string(kWriteAccessText));
  }
  bool direct = *source == kDirect;
  return Record{kReadWrite, source->get<std::string>(), direct ? kDirectLabel : kCodexLabel,
                direct ? credentials : Json::object(), any_member(output, "binding")};
}

std::string service(const app::AppHandle& app) {
  return ostrel_account::application_identifier(app) + kServiceSuffix;
}

std::string slot(std::string_view owner) { return crypto::sha256_hex(owner); }

std::expected<std::optional<Record>, std::string> load(const app::AppHandle& app, std::string_view owner) {
  auto stored = keychain::read_password(ostrel_account::secrets(app), service(app), slot(owner));
  if (!stored) {
    if (stored.error() == keychain::kItemNotFound) return std::optional<Record>();
    return std::unexpected(std::string(kKeychainAccessText));
  }
  auto record = read_record(stored->text());
  if (!record) return std::unexpected(std::string(kUnreadableText));
  return record;
}

std::expected<void, std::string> save(const app::AppHandle& app, std::string_view owner,
                                      const std::optional<Record>& record) {
  auto& secrets = ostrel_account::secrets(app);
  if (!record) {
    auto status = keychain::delete_password(secrets, service(app), slot(owner));
    if (status != keychain::kSuccess && status != keychain::kItemNotFound) {
      return std::unexpected(std::string(kDisconnectText));
    }
    return {};
  }
  SecretBytes bytes;
  try {
    std::string text = write_record(*record);
    bytes = SecretBytes(crypto::as_bytes(text));
    wipe(text);
  } catch (const std::exception&) {
    return std::unexpected(std::string(kEncodeText));
  }
  if (keychain::write_password(secrets, service(app), slot(owner), bytes.view()) != keychain::kSuccess) {
    return std::unexpected(std::string(kSaveText));
  }
  return {};
}

}  // namespace ostrel::linear
