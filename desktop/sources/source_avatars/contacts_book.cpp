#include "desktop/sources/source_avatars/contacts_book.h"

#include <cstdlib>
#include <memory>

#include "core/base64.h"
#include "core/json.h"
#include "desktop/account/account_commands.h"
#include "desktop/sources/source_avatars/contact_list_avatars.h"
#include "native/contacts_book.h"

namespace ostrel::source_avatars {

namespace {

using json::Json;

constexpr std::uint64_t kContactLimit = 20'000;
constexpr std::uint64_t kPhotoBudget = 67'108'864;

struct Free {
  void operator()(char* p) const { std::free(p); }
};

// A missing field is empty; a field of another kind fails the element.
bool texts(const Json& object, const char* key, std::vector<std::string>& out) {
  auto it = object.find(key);
  if (it == object.end()) return true;
  if (!it->is_array()) return false;
  for (const auto& value : *it) {
    if (!value.is_string()) return false;
    out.push_back(value.get<std::string>());
  }
  return true;
}

bool text(const Json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

template <typename Record, typename Read>
std::expected<std::vector<Record>, std::string> list_from_json(std::string_view text_in, Read read) {
  auto parsed = json::parse_strict(text_in);
  if (!parsed || !parsed->is_array()) return std::unexpected(std::string(kContactsUnavailableText));
  std::vector<Record> out;
  out.reserve(parsed->size());
  for (const auto& element : *parsed) {
    Record record;
    if (!element.is_object() || !read(element, record)) return std::unexpected(std::string(kContactsUnavailableText));
    out.push_back(std::move(record));
  }
  return out;
}

template <typename Parse>
auto native_list(char* raw, Parse parse) -> decltype(parse(std::string_view())) {
  std::unique_ptr<char, Free> owned(raw);
  if (!owned) return std::unexpected(std::string(kContactsUnavailableText));
  return parse(std::string_view(owned.get()));
}

}  // namespace

std::string status_word(std::uint32_t status) { return ostrel_account::contacts_status_name(status); }

bool contacts_readable(std::string_view word) { return word == "authorized" || word == "limited"; }

std::expected<std::vector<BookContact>, std::string> photos_from_json(std::string_view text_in) {
  return list_from_json<BookContact>(text_in, [](const Json& element, BookContact& c) {
    std::string encoded;
    if (!texts(element, "phones", c.phones) || !texts(element, "emails", c.emails) ||
        !text(element, "thumb", encoded)) {
      return false;
    }
    auto bytes = base64::decode(encoded);
    if (!bytes) return false;
    c.thumb = std::move(*bytes);
    return true;
  });
}

std::expected<std::vector<BookName>, std::string> names_from_json(std::string_view text_in) {
  return list_from_json<BookName>(text_in, [](const Json& element, BookName& n) {
    return texts(element, "phones", n.phones) && texts(element, "emails", n.emails) &&
           text(element, "given", n.given) && text(element, "family", n.family) && text(element, "org", n.org);
  });
}

std::string MacContacts::status() const { return status_word(ostrel_contacts_status()); }

std::expected<std::vector<BookContact>, std::string> MacContacts::photos() const {
  return native_list(ostrel_contacts_photos_json(kContactLimit, kPhotoBudget), photos_from_json);
}

std::expected<std::vector<BookName>, std::string> MacContacts::names() const {
  return native_list(ostrel_contacts_names_json(kContactLimit), names_from_json);
}

void attach(const app::AppHandle& app) {
  const auto& book = app.options().contacts_book;
  ostrel_contacts_use_book(book ? book->c_str() : nullptr);
}

void register_contacts_commands(app::CommandTable& table) {
  table.serve("contacts_permission_status",
              app::SyncBody([](const app::CommandCall& call, const app::Args&) -> app::CommandReply {
                // Which book is read: the named file, else the desktop's own.
                const char* book = call.app.options().contacts_book ? "file" : "desktop";
                return Json{{"status", status_word(ostrel_contacts_status())}, {"book", book}};
              }));
  table.serve("open_contacts_privacy_settings",
              app::SyncBody([](const app::CommandCall& call, const app::Args&) -> app::CommandReply {
                if (!call.app.open_link(kPrivacySettingsAddress)) {
                  return std::unexpected(std::string(kPrivacySettingsFailedText));
                }
                return Json(nullptr);
              }));
}

}  // namespace ostrel::source_avatars
