#include "testing/evolution_book.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <libebook/libebook.h>

#include "core/process.h"
#include "testing/temp_folder.h"

namespace ostrel::testing {

namespace {

constexpr auto kStartLimit = std::chrono::seconds(30);
constexpr char kBuiltinBook[] = "system-address-book";

EContact* to_contact(const BookContact& c) {
  EContact* contact = e_contact_new();
  if (!c.given.empty()) e_contact_set(contact, E_CONTACT_GIVEN_NAME, c.given.c_str());
  if (!c.family.empty()) e_contact_set(contact, E_CONTACT_FAMILY_NAME, c.family.c_str());
  if (!c.org.empty()) e_contact_set(contact, E_CONTACT_ORG, c.org.c_str());
  const EContactField phones[] = {E_CONTACT_PHONE_MOBILE, E_CONTACT_PHONE_HOME, E_CONTACT_PHONE_BUSINESS};
  for (std::size_t i = 0; i < c.phones.size() && i < std::size(phones); ++i) {
    e_contact_set(contact, phones[i], c.phones[i].c_str());
  }
  const EContactField emails[] = {E_CONTACT_EMAIL_1, E_CONTACT_EMAIL_2, E_CONTACT_EMAIL_3};
  for (std::size_t i = 0; i < c.emails.size() && i < std::size(emails); ++i) {
    e_contact_set(contact, emails[i], c.emails[i].c_str());
  }
  if (c.photo_bytes || c.photo_uri) {
    EContactPhoto photo{};
    if (c.photo_bytes) {
      photo.type = E_CONTACT_PHOTO_TYPE_INLINED;
      photo.data.inlined.mime_type = const_cast<gchar*>("image/jpeg");
      photo.data.inlined.length = c.photo_bytes->size();
      photo.data.inlined.data = reinterpret_cast<guchar*>(const_cast<char*>(c.photo_bytes->data()));
    } else {
      photo.type = E_CONTACT_PHOTO_TYPE_URI;
      photo.data.uri = const_cast<gchar*>(c.photo_uri->c_str());
    }
    e_contact_set(contact, E_CONTACT_PHOTO, &photo);
  }
  return contact;
}

// Whether `name` has an owner on the bus at `address`, asked on a connection
// of its own (GLib's shared one stays untouched until the services run).
bool name_owned(const std::string& address, const char* name) {
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  g_clear_error(&error);
  gboolean owned = FALSE;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return owned;
}

bool wait_for_name(const std::string& address, const char* name, std::chrono::steady_clock::time_point deadline) {
  while (std::chrono::steady_clock::now() < deadline) {
    if (name_owned(address, name)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace

struct EvolutionBook::Parts {
  TempFolder home{"evolution-book"};
  std::vector<std::string> environment;
  std::optional<process::Child> bus, registry, factory;
  std::optional<std::string> previous_address;
  std::string address;
  EBookClient* client = nullptr;

  ~Parts() {
    if (client != nullptr) g_object_unref(client);
    if (factory) factory->kill_group();
    if (registry) registry->kill_group();
    if (bus) bus->kill_group();
    if (previous_address) setenv("DBUS_SESSION_BUS_ADDRESS", previous_address->c_str(), 1);
    else unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  EBookClient* book() {
    if (client != nullptr) return client;
    // The built-in book named by its identifier, which is all the address
    // book service asks for: a client of the registry, made and dropped
    // here, would leave behind the references its signal subscriptions hold,
    // which GLib frees on the client's private thread after it has ended.
    GError* error = nullptr;
    ESource* source = e_source_new_with_uid(kBuiltinBook, nullptr, &error);
    if (source == nullptr) {
      g_clear_error(&error);
      return nullptr;
    }
    EClient* connected = e_book_client_connect_sync(source, 10, nullptr, &error);
    g_object_unref(source);
    if (connected == nullptr) {
      g_clear_error(&error);
      return nullptr;
    }
    client = E_BOOK_CLIENT(connected);
    return client;
  }
};

EvolutionBook::EvolutionBook() : parts_(std::make_unique<Parts>()) {
  if (const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS")) parts_->previous_address = previous;
  const std::string home = parts_->home.path().string();
  for (const char* folder : {"/.local/share", "/.config", "/.cache", "/run"}) {
    std::filesystem::create_directories(home + folder);
  }
  std::filesystem::permissions(home + "/run", std::filesystem::perms::owner_all);
  parts_->environment = {"HOME=" + home, "XDG_DATA_HOME=" + home + "/.local/share",
                         "XDG_CONFIG_HOME=" + home + "/.config", "XDG_CACHE_HOME=" + home + "/.cache",
                         "XDG_RUNTIME_DIR=" + home + "/run", "PATH=/usr/bin:/bin", "LANG=C.UTF-8",
                         "GSETTINGS_BACKEND=memory"};
  if (!std::filesystem::exists("/usr/bin/dbus-daemon")) return;
  auto bus = process::Child::spawn({.argv = {"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"},
                                    .environment = parts_->environment,
                                    .new_process_group = true,
                                    .discard_stderr = true});
  if (!bus) return;
  parts_->bus.emplace(std::move(*bus));
  auto line = parts_->bus->read_line(4096, process::Clock::now() + std::chrono::seconds(10));
  if (line.status != process::LineStatus::Line) return;
  std::string address = line.line.substr(0, line.line.size() - 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  parts_->environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);
  parts_->address = address;
}

EvolutionBook::~EvolutionBook() = default;

bool EvolutionBook::bus_ready() const {
  return parts_->bus.has_value() && std::filesystem::exists("/usr/libexec/evolution-source-registry") &&
         std::filesystem::exists("/usr/libexec/evolution-addressbook-factory");
}

std::string EvolutionBook::home() const { return parts_->home.path().string(); }

bool EvolutionBook::start_services() {
  if (!bus_ready()) return false;
  auto start = [&](const char* program) -> std::optional<process::Child> {
    auto child = process::Child::spawn({.argv = {program},
                                        .environment = parts_->environment,
                                        .new_process_group = true,
                                        .discard_stderr = true,
                                        .discard_stdout = true});
    if (!child) return std::nullopt;
    return std::move(*child);
  };
  // One after the other, each owning its name before the next asks for it:
  // a service asked for before it runs is started a second time by the bus,
  // and the two then take the name from each other.
  auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  parts_->registry = start("/usr/libexec/evolution-source-registry");
  if (!parts_->registry || !wait_for_name(parts_->address, "org.gnome.evolution.dataserver.Sources5", deadline)) {
    return false;
  }
  parts_->factory = start("/usr/libexec/evolution-addressbook-factory");
  if (!parts_->factory || !wait_for_name(parts_->address, "org.gnome.evolution.dataserver.AddressBook10", deadline)) {
    return false;
  }
  while (std::chrono::steady_clock::now() < deadline) {
    if (parts_->book() != nullptr) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

std::optional<std::string> EvolutionBook::add(const BookContact& c) {
  EBookClient* book = parts_->book();
  if (book == nullptr) return std::nullopt;
  EContact* contact = to_contact(c);
  gchar* uid = nullptr;
  GError* error = nullptr;
  bool added = e_book_client_add_contact_sync(book, contact, E_BOOK_OPERATION_FLAG_NONE, &uid, nullptr, &error);
  g_object_unref(contact);
  if (error != nullptr) std::fprintf(stderr, "the book refused a contact: %s\n", error->message);
  g_clear_error(&error);
  if (!added || uid == nullptr) return std::nullopt;
  std::string id = uid;
  g_free(uid);
  return id;
}

bool EvolutionBook::add_many(const std::vector<BookContact>& contacts) {
  EBookClient* book = parts_->book();
  if (book == nullptr) return false;
  GSList* list = nullptr;
  for (const auto& c : contacts) list = g_slist_prepend(list, to_contact(c));
  list = g_slist_reverse(list);
  GSList* uids = nullptr;
  GError* error = nullptr;
  bool added = e_book_client_add_contacts_sync(book, list, E_BOOK_OPERATION_FLAG_NONE, &uids, nullptr, &error);
  g_slist_free_full(list, g_object_unref);
  g_slist_free_full(uids, g_free);
  g_clear_error(&error);
  return added;
}

bool EvolutionBook::set_phones(const std::string& uid, const std::vector<std::string>& phones) {
  EBookClient* book = parts_->book();
  if (book == nullptr) return false;
  EContact* contact = nullptr;
  GError* error = nullptr;
  if (!e_book_client_get_contact_sync(book, uid.c_str(), &contact, nullptr, &error)) {
    g_clear_error(&error);
    return false;
  }
  for (EContactField field : {E_CONTACT_PHONE_MOBILE, E_CONTACT_PHONE_HOME, E_CONTACT_PHONE_BUSINESS}) {
    e_contact_set(contact, field, nullptr);
  }
  e_contact_set_attributes(contact, E_CONTACT_TEL, nullptr);
  const EContactField fields[] = {E_CONTACT_PHONE_MOBILE, E_CONTACT_PHONE_HOME, E_CONTACT_PHONE_BUSINESS};
  for (std::size_t i = 0; i < phones.size() && i < std::size(fields); ++i) {
    e_contact_set(contact, fields[i], phones[i].c_str());
  }
  bool changed = e_book_client_modify_contact_sync(book, contact, E_BOOK_OPERATION_FLAG_NONE, nullptr, &error);
  g_object_unref(contact);
  g_clear_error(&error);
  return changed;
}

}  // namespace ostrel::testing
