#include "native/contacts_book.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "native/contacts_eds.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::uint32_t kUnavailable = 0xFFFF'FFFF;  // reads as "unavailable"
constexpr std::uint32_t kAuthorized = 3;
constexpr std::uintmax_t kMaxBookBytes = 64ull << 20;
constexpr std::size_t kMaxThumbBytes = 1'048'576;
constexpr std::size_t kMaxPhoneUnits = 64;
constexpr std::size_t kMaxEmailUnits = 320;
constexpr std::size_t kMaxNameUnits = 120;

std::mutex book_mutex;
std::optional<fs::path> book_path;
// What an access request decided, for the rest of the process.
std::optional<std::uint32_t> decided;

std::optional<json> read_book() {
  std::optional<fs::path> path;
  {
    std::lock_guard lock(book_mutex);
    path = book_path;
  }
  if (!path) return std::nullopt;
  std::error_code ec;
  auto size = fs::file_size(*path, ec);
  if (ec || size > kMaxBookBytes) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  json book = json::parse(in, nullptr, false);
  if (!book.is_object()) return std::nullopt;
  return book;
}

std::uint32_t number(const json& book, const char* key, std::uint32_t fallback) {
  auto it = book.find(key);
  if (it == book.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > 0xFFFF'FFFFull) return fallback;
  return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

std::uint32_t status_of(const json& book) {
  std::lock_guard lock(book_mutex);
  std::uint32_t status = number(book, "status", kUnavailable);
  if (status == 0 && decided) return *decided;
  return status;
}

bool readable(std::uint32_t status) { return status == 3 || status == 4; }

// Length in UTF-16 code units, as the platform counts it; each four-byte
// UTF-8 sequence is a surrogate pair.
std::size_t utf16_units(const std::string& text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

std::string text(const json& contact, const char* key) {
  auto it = contact.find(key);
  return it != contact.end() && it->is_string() ? it->get<std::string>() : std::string();
}

json kept(const json& contact, const char* key, std::size_t max_units) {
  json out = json::array();
  auto it = contact.find(key);
  if (it == contact.end() || !it->is_array()) return out;
  for (const auto& value : *it) {
    if (!value.is_string()) continue;
    std::size_t units = utf16_units(value.get<std::string>());
    if (units >= 1 && units <= max_units) out.push_back(value);
  }
  return out;
}

// The thumbnail file, looked for only beside the book and only by a plain name.
std::optional<std::string> thumbnail(const json& contact) {
  std::string name = text(contact, "thumbnail");
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return std::nullopt;
  std::optional<fs::path> path;
  {
    std::lock_guard lock(book_mutex);
    path = book_path;
  }
  fs::path file = path->parent_path() / name;
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(file, ec)) || ec) return std::nullopt;
  auto size = fs::file_size(file, ec);
  if (ec || size < 1 || size > kMaxThumbBytes) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::string bytes(size, '\0');
  if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) return std::nullopt;
  return bytes;
}

char* c_text(const json& list) {
  std::string text;
  try {
    text = list.dump();
  } catch (const json::exception&) {
    return nullptr;
  }
  auto* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

const json* contacts_of(const json& book) {
  auto it = book.find("contacts");
  return it != book.end() && it->is_array() ? &*it : nullptr;
}

// The contacts with a picture that the photo list takes, in order, until
// it holds `limit` of them or their pictures reach `budget` bytes.
class PhotoPicks {
 public:
  PhotoPicks(std::uint64_t limit, std::uint64_t budget) : limit_(limit), budget_(budget) {}

  bool full() const { return list_.size() >= limit_ || total_ >= budget_; }

  // Takes the contact when it has a picture and a phone or an e-mail;
  // answers whether more are wanted.
  bool take(const json& contact, const std::optional<std::string>& thumb) {
    if (full()) return false;
    if (!contact.is_object() || !thumb || thumb->empty() || thumb->size() > kMaxThumbBytes) return true;
    json phones = kept(contact, "phones", kMaxPhoneUnits);
    json emails = kept(contact, "emails", kMaxEmailUnits);
    if (phones.empty() && emails.empty()) return true;
    total_ += thumb->size();
    list_.push_back(json{{"phones", std::move(phones)},
                         {"emails", std::move(emails)},
                         {"thumb", ostrel::base64::encode(*thumb)}});
    return !full();
  }

  char* json_text() const { return c_text(list_); }

 private:
  std::uint64_t limit_, budget_;
  std::uint64_t total_ = 0;
  json list_ = json::array();
};

// The named contacts that the name list takes, in order, up to `limit`.
class NamePicks {
 public:
  explicit NamePicks(std::uint64_t limit) : limit_(limit) {}

  bool take(const json& contact) {
    if (list_.size() >= limit_) return false;
    if (!contact.is_object()) return true;
    std::string given = text(contact, "given");
    std::string family = text(contact, "family");
    std::string org = text(contact, "org");
    if (given.empty() && family.empty() && org.empty()) return true;
    if (utf16_units(given) > kMaxNameUnits || utf16_units(family) > kMaxNameUnits ||
        utf16_units(org) > kMaxNameUnits) {
      return true;
    }
    json phones = kept(contact, "phones", kMaxPhoneUnits);
    json emails = kept(contact, "emails", kMaxEmailUnits);
    if (phones.empty() && emails.empty()) return true;
    list_.push_back(json{{"phones", std::move(phones)},
                         {"emails", std::move(emails)},
                         {"given", given},
                         {"family", family},
                         {"org", org}});
    return list_.size() < limit_;
  }

  char* json_text() const { return c_text(list_); }

 private:
  std::uint64_t limit_;
  json list_ = json::array();
};

bool book_named() {
  std::lock_guard lock(book_mutex);
  return book_path.has_value();
}

// An Evolution contact in the shape of the book file's, its picture aside.
json desktop_contact(const ostrel::contacts_eds::Contact& c) {
  return json{{"given", c.given}, {"family", c.family}, {"org", c.org}, {"phones", c.phones}, {"emails", c.emails}};
}

std::uint32_t desktop_status() {
  return ostrel::contacts_eds::registry_running() ? kAuthorized : kUnavailable;
}

}  // namespace

extern "C" void ostrel_contacts_use_book(const char* path) {
  std::lock_guard lock(book_mutex);
  book_path = path != nullptr ? std::optional<fs::path>(path) : std::nullopt;
  decided.reset();
}

extern "C" uint32_t ostrel_contacts_status(void) {
  if (!book_named()) return desktop_status();
  auto book = read_book();
  return book ? status_of(*book) : kUnavailable;
}

extern "C" uint32_t ostrel_contacts_request(void) {
  // The desktop's book asks no permission: its status is the answer.
  if (!book_named()) return desktop_status();
  auto book = read_book();
  if (!book) return kUnavailable;
  std::uint32_t status = status_of(*book);
  if (status != 0) return status;
  std::lock_guard lock(book_mutex);
  decided = number(*book, "granted", 0);
  return *decided;
}

extern "C" char* ostrel_contacts_photos_json(uint64_t limit, uint64_t budget) {
  PhotoPicks picks(limit, budget);
  if (!book_named()) {
    // The limits apply while the book is read: a contact not taken is let go
    // before the next one is fetched.
    bool read = ostrel::contacts_eds::read_contacts(true, kMaxThumbBytes, [&](ostrel::contacts_eds::Contact&& c) {
      return picks.take(desktop_contact(c), c.photo);
    });
    return read ? picks.json_text() : nullptr;
  }
  auto book = read_book();
  if (!book || !readable(status_of(*book))) return nullptr;
  const json* contacts = contacts_of(*book);
  if (contacts == nullptr) return nullptr;
  for (const auto& contact : *contacts) {
    if (picks.full()) break;
    picks.take(contact, contact.is_object() ? thumbnail(contact) : std::nullopt);
  }
  return picks.json_text();
}

extern "C" char* ostrel_contacts_names_json(uint64_t limit) {
  NamePicks picks(limit);
  if (!book_named()) {
    bool read = ostrel::contacts_eds::read_contacts(
        false, 0, [&](ostrel::contacts_eds::Contact&& c) { return picks.take(desktop_contact(c)); });
    return read ? picks.json_text() : nullptr;
  }
  auto book = read_book();
  if (!book || !readable(status_of(*book))) return nullptr;
  const json* contacts = contacts_of(*book);
  if (contacts == nullptr) return nullptr;
  for (const auto& contact : *contacts) {
    if (!picks.take(contact)) break;
  }
  return picks.json_text();
}
