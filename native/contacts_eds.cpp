#include "native/contacts_eds.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>

#include <libebook/libebook.h>

#include "core/fd_read.h"

namespace ostrel::contacts_eds {

namespace {

constexpr char kRegistryName[] = "org.gnome.evolution.dataserver.Sources5";
constexpr guint32 kConnectWaitSeconds = 5;
constexpr int kBusCallMs = 2'000;
// Cards fetched per request: with pictures of up to 1 MiB inline, a batch
// stays within a few tens of MiB.
constexpr std::size_t kBatchCards = 32;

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
    if (read_into(fd, data) == data.size()) bytes = std::move(data);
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

// The query for the cards of `uids`, one card per identifier.
EBookQuery* uids_query(const std::vector<const char*>& uids) {
  std::vector<EBookQuery*> tests;
  for (const char* uid : uids) tests.push_back(e_book_query_field_test(E_CONTACT_UID, E_BOOK_QUERY_IS, uid));
  if (tests.size() == 1) return tests.front();
  return e_book_query_or(static_cast<gint>(tests.size()), tests.data(), TRUE);
}

// Fetches the cards of `uids` and visits them in the order of `uids`; false
// once the visitor wants no more.
bool visit_batch(EBookClient* client, const std::vector<const char*>& uids, bool photos, std::size_t max_photo,
                 const Visit& visit) {
  EBookQuery* query = uids_query(uids);
  gchar* sexp = e_book_query_to_string(query);
  e_book_query_unref(query);
  GSList* found = nullptr;
  GError* error = nullptr;
  bool fetched = e_book_client_get_contacts_sync(client, sexp, &found, nullptr, &error);
  g_free(sexp);
  if (!fetched) {
    g_clear_error(&error);
    return true;
  }
  std::vector<EContact*> ordered(uids.size(), nullptr);
  for (GSList* item = found; item != nullptr; item = item->next) {
    auto* contact = E_CONTACT(item->data);
    const char* uid = static_cast<const char*>(e_contact_get_const(contact, E_CONTACT_UID));
    for (std::size_t i = 0; uid != nullptr && i < uids.size(); ++i) {
      if (ordered[i] == nullptr && g_strcmp0(uids[i], uid) == 0) {
        ordered[i] = contact;
        break;
      }
    }
  }
  bool more = true;
  for (EContact* contact : ordered) {
    if (contact != nullptr && !visit(record(contact, photos, max_photo))) {
      more = false;
      break;
    }
  }
  g_slist_free_full(found, g_object_unref);
  return more;
}

// Visits the cards of one book a batch at a time: the identifiers first,
// then the cards of each batch of them. False once the visitor wants no more.
bool visit_book(ESource* source, bool photos, std::size_t max_photo, const Visit& visit) {
  GError* error = nullptr;
  Ref<EClient> client(e_book_client_connect_sync(source, kConnectWaitSeconds, nullptr, &error));
  if (!client) {
    g_clear_error(&error);
    return true;
  }
  GSList* uids = nullptr;
  if (!e_book_client_get_contacts_uids_sync(E_BOOK_CLIENT(client.get()), "", &uids, nullptr, &error)) {
    g_clear_error(&error);
    return true;
  }
  bool more = true;
  std::vector<const char*> batch;
  for (GSList* item = uids; more && item != nullptr; item = item->next) {
    if (item->data != nullptr) batch.push_back(static_cast<const char*>(item->data));
    if (batch.size() == kBatchCards || (item->next == nullptr && !batch.empty())) {
      more = visit_batch(E_BOOK_CLIENT(client.get()), batch, photos, max_photo, visit);
      batch.clear();
    }
  }
  g_slist_free_full(uids, g_free);
  return more;
}

// The registry's client, made on the first read that finds the registry
// running and kept for the process, as the registry's own clients keep it:
// it follows the books as they change, and one made and dropped for each
// read would leave behind, each time, the references its signal
// subscriptions hold, which GLib frees on the client's private thread after
// that thread has ended.
ESourceRegistry* source_registry() {
  static std::mutex lock;
  static ESourceRegistry* registry = nullptr;
  std::lock_guard<std::mutex> hold(lock);
  if (registry != nullptr) return registry;
  GError* error = nullptr;
  registry = e_source_registry_new_sync(nullptr, &error);
  g_clear_error(&error);
  return registry;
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

bool read_contacts(bool photos, std::size_t max_photo, const Visit& visit) {
  // Asking the registry while none runs would start one: look first.
  if (!registry_running()) return false;
  ESourceRegistry* registry = source_registry();
  if (registry == nullptr) return false;
  GList* books = e_source_registry_list_enabled(registry, E_SOURCE_EXTENSION_ADDRESS_BOOK);
  for (GList* item = books; item != nullptr; item = item->next) {
    if (!visit_book(E_SOURCE(item->data), photos, max_photo, visit)) break;
  }
  g_list_free_full(books, g_object_unref);
  return true;
}

}  // namespace ostrel::contacts_eds
