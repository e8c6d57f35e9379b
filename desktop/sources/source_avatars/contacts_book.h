// The road from the back end to the address book: its authorisation word and
// its lists of contacts with a photo and of contacts' names. The readers take
// any `ContactsBook`; the program hands them `MacContacts`, which asks the
// platform's Contacts layer.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"

namespace ostrel::source_avatars {

inline constexpr char kContactsUnavailableText[] = "unavailable";
inline constexpr char kPrivacySettingsAddress[] =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Contacts";
inline constexpr char kPrivacySettingsFailedText[] =
    "Your system settings could not open. Contacts come from your address book file on this computer.";

struct BookContact {
  std::vector<std::string> phones;
  std::vector<std::string> emails;
  std::string thumb;  // image bytes
};

struct BookName {
  std::vector<std::string> phones;
  std::vector<std::string> emails;
  std::string given;
  std::string family;
  std::string org;
};

class ContactsBook {
 public:
  virtual ~ContactsBook() = default;
  virtual std::string status() const = 0;
  virtual std::expected<std::vector<BookContact>, std::string> photos() const = 0;
  virtual std::expected<std::vector<BookName>, std::string> names() const = 0;
};

// The platform's address book. The lists block.
class MacContacts final : public ContactsBook {
 public:
  std::string status() const override;
  std::expected<std::vector<BookContact>, std::string> photos() const override;
  std::expected<std::vector<BookName>, std::string> names() const override;
};

// "not_determined", "restricted", "denied", "authorized", "limited" or
// "unavailable" for any other number.
std::string status_word(std::uint32_t status);
bool contacts_readable(std::string_view word);

// The native layer's JSON lists; nothing when the text is not such a list.
std::expected<std::vector<BookContact>, std::string> photos_from_json(std::string_view text);
std::expected<std::vector<BookName>, std::string> names_from_json(std::string_view text);

// Names the address book file of the program's options to the Contacts
// layer, and gives the contact list its pictures.
void attach(const app::AppHandle& app);
void register_contacts_commands(app::CommandTable& table);

}  // namespace ostrel::source_avatars
