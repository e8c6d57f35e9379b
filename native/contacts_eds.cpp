#include "native/contacts_eds.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include <libebook/libebook.h>

namespace ostrel::contacts_eds {

namespace {

constexpr char kRegistryName[] = "org.gnome.evolution.dataserver.Sources5";
constexpr guint32 kConnectWaitSeconds = 5;
constexpr int kBusCallMs = 2'000;

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref>;

// The session bus, kept open for the process. A bus that goes away must not
// end the program, as GLib's shared connection would by default.
GDBusConnection* session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return nullptr;
  }
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  if (g_dbus_connection_is_closed(bus)) {
    g_object_unref(bus);
    return nullptr;
  }
  return bus;
}

// A card's text as UTF-8: a book may hold any bytes, and one bad card must
// not spoil the list it goes into.
std::string valid(const char* value) {
  if (value == nullptr) return "";
  gchar* made = g_utf8_make_valid(value, -1);
  std::string out = made;
  g_free(made);
  return out;
}

std::vector<std::string> texts(EContact* contact, EContactField field) {
  std::vector<std::string> out;
  auto* list = static_cast<GList*>(e_contact_get(contact, field));
  for (GList* item = list; item != nullptr; item = item->next) {
    if (item->data != nullptr) out.push_back(valid(static_cast<const char*>(item->data)));
  }
  g_list_free_full(list, g_free);
  return out;
}

std::string text(EContact* contact, EContactField field) {
  return valid(static_cast<const char*>(e_contact_get_const(contact, field)));
}

// A picture file named by a file: address, read only when it is a regular
// file of at most `max` bytes.
std::optional<std::string> file_bytes(const char* uri, std::size_t max) {
  gchar* path = g_filename_from_uri(uri, nullptr, nullptr);
  if (path == nullptr) return std::nullopt;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  g_free(path);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> bytes;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 1 &&
      static_cast<std::size_t>(info.st_size) <= max) {
    std::string data(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t got = 0;
    while (got < data.size()) {
      ssize_t n = ::read(fd, data.data() + got, data.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got == data.size()) bytes = std::move(data);
  }
  ::close(fd);
  return bytes;
}

std::optional<std::string> photo(EContact* contact, std::size_t max) {
  auto* picture = static_cast<EContactPhoto*>(e_contact_get(contact, E_CONTACT_PHOTO));
  if (picture == nullptr) return std::nullopt;
  std::optional<std::string> bytes;
  if (picture->type == E_CONTACT_PHOTO_TYPE_INLINED) {
    if (picture->data.inlined.data != nullptr && picture->data.inlined.length >= 1 &&
        picture->data.inlined.length <= max) {
      bytes.emplace(reinterpret_cast<const char*>(picture->data.inlined.data), picture->data.inlined.length);
    }
  } else if (picture->data.uri != nullptr) {
    bytes = file_bytes(picture->data.uri, max);
  }
  e_contact_photo_free(picture);
  return bytes;
}

Contact record(EContact* contact, bool photos, std::size_t max_photo) {
  Contact c;
  c.given = text(contact, E_CONTACT_GIVEN_NAME);
  c.family = text(contact, E_CONTACT_FAMILY_NAME);
  c.org = text(contact, E_CONTACT_ORG);
  c.phones = texts(contact, E_CONTACT_TEL);
  c.emails = texts(contact, E_CONTACT_EMAIL);
  if (photos) c.photo = photo(contact, max_photo);
  return c;
}

void read_book(ESource* source, bool photos, std::size_t max_photo, std::vector<Contact>& out) {
  GError* error = nullptr;
  Ref<EClient> client(e_book_client_connect_sync(source, kConnectWaitSeconds, nullptr, &error));
  if (!client) {
    g_clear_error(&error);
    return;
  }
  GSList* found = nullptr;
  if (!e_book_client_get_contacts_sync(E_BOOK_CLIENT(client.get()), "", &found, nullptr, &error)) {
    g_clear_error(&error);
    return;
  }
  for (GSList* item = found; item != nullptr; item = item->next) {
    out.push_back(record(E_CONTACT(item->data), photos, max_photo));
  }
  g_slist_free_full(found, g_object_unref);
}

}  // namespace

Contact from_vcard(const std::string& vcard, std::size_t max_photo) {
  EContact* contact = e_contact_new_from_vcard(vcard.c_str());
  if (contact == nullptr) return {};
  Contact c = record(contact, true, max_photo);
  g_object_unref(contact);
  return c;
}

bool registry_running() {
  GDBusConnection* bus = session_bus();
  if (bus == nullptr) return false;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", kRegistryName), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, kBusCallMs, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    g_clear_error(&error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

std::optional<std::vector<Contact>> read_contacts(bool photos, std::size_t max_photo) {
  // Asking the registry while none runs would start one: look first.
  if (!registry_running()) return std::nullopt;
  GError* error = nullptr;
  Ref<ESourceRegistry> registry(e_source_registry_new_sync(nullptr, &error));
  if (!registry) {
    g_clear_error(&error);
    return std::nullopt;
  }
  std::vector<Contact> out;
  GList* books = e_source_registry_list_enabled(registry.get(), E_SOURCE_EXTENSION_ADDRESS_BOOK);
  for (GList* item = books; item != nullptr; item = item->next) {
    read_book(E_SOURCE(item->data), photos, max_photo, out);
  }
  g_list_free_full(books, g_object_unref);
  return out;
}

}  // namespace ostrel::contacts_eds
