#include "desktop/account/system_keychain.h"

#include <initializer_list>
#include <memory>
#include <string>

#include <gio/gio.h>
#include <gio/gunixconnection.h>
#include <gio/gunixfdlist.h>
#include <gio/gunixsocketaddress.h>
#include <libsecret/secret.h>

namespace ostrel::keychain {

namespace {

constexpr char kContentType[] = "application/octet-stream";

const SecretSchema* schema() {
  static const SecretSchema instance = {
      "app.ostrel.Secret",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &instance;
}

struct ErrorFree { void operator()(GError* e) const { g_error_free(e); } };
struct ObjectUnref { void operator()(gpointer o) const { g_object_unref(o); } };
struct TableUnref { void operator()(GHashTable* t) const { g_hash_table_unref(t); } };
struct ValueUnref { void operator()(SecretValue* v) const { secret_value_unref(v); } };
struct ItemsFree { void operator()(GList* l) const { g_list_free_full(l, g_object_unref); } };

using Error = std::unique_ptr<GError, ErrorFree>;
using Service = std::unique_ptr<SecretService, ObjectUnref>;
using Attributes = std::unique_ptr<GHashTable, TableUnref>;
using Value = std::unique_ptr<SecretValue, ValueUnref>;
using Items = std::unique_ptr<GList, ItemsFree>;

Status status_of(const GError* error) {
  if (error == nullptr) return kNotAvailable;
  if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) return kInteractionNotAllowed;
  if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED) return kUserCanceled;
  if (error->domain == G_DBUS_ERROR && error->code == G_DBUS_ERROR_ACCESS_DENIED) return kAuthFailed;
  return kNotAvailable;
}

std::expected<Service, Status> connect() {
  GError* raw = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
  Error error(raw);
  if (service == nullptr) return std::unexpected(status_of(error.get()));
  return Service(service);
}

Attributes attributes(std::string_view service, std::string_view account) {
  std::string s(service), a(account);
  return Attributes(secret_attributes_build(schema(), "service", s.c_str(), "account", a.c_str(), nullptr));
}

std::expected<Items, Status> search(SecretService* service, GHashTable* attrs, SecretSearchFlags flags) {
  GError* raw = nullptr;
  GList* found = secret_service_search_sync(service, schema(), attrs, flags, nullptr, &raw);
  Error error(raw);
  if (error) return std::unexpected(status_of(error.get()));
  return Items(found);
}

}  // namespace

std::expected<SecretBytes, Status> SystemKeychain::read(std::string_view service, std::string_view account,
                                                        Interaction interaction) {
  auto connection = connect();
  if (!connection) return std::unexpected(connection.error());
  auto attrs = attributes(service, account);
  int flags = SECRET_SEARCH_LOAD_SECRETS;
  if (interaction == Interaction::Allowed) flags |= SECRET_SEARCH_UNLOCK;
  auto items = search(connection->get(), attrs.get(), static_cast<SecretSearchFlags>(flags));
  if (!items) return std::unexpected(items.error());
  if (!*items) return std::unexpected(kItemNotFound);
  auto* item = static_cast<SecretItem*>((*items)->data);
  if (secret_item_get_locked(item)) {
    // Unlocking was allowed and still did not happen: the user said no.
    return std::unexpected(interaction == Interaction::Allowed ? kUserCanceled : kInteractionNotAllowed);
  }
  Value value(secret_item_get_secret(item));
  if (!value) {
    // The search does not load the secret of an item it finds locked, and
    // the item's cached state may lag behind; loading it tells for sure.
    GError* raw = nullptr;
    if (!secret_item_load_secret_sync(item, nullptr, &raw)) {
      Error error(raw);
      return std::unexpected(error ? status_of(error.get()) : kNotAvailable);
    }
    value.reset(secret_item_get_secret(item));
    if (!value) return std::unexpected(kNotAvailable);
  }
  gsize length = 0;
  const gchar* data = secret_value_get(value.get(), &length);
  return SecretBytes(ByteView(reinterpret_cast<const std::uint8_t*>(data), length));
}

Status SystemKeychain::write(std::string_view service, std::string_view account, ByteView secret) {
  auto connection = connect();
  if (!connection) return connection.error();
  // Storing into a locked collection would ask the user to unlock it.
  GError* raw = nullptr;
  SecretCollection* collection = secret_collection_for_alias_sync(connection->get(), SECRET_COLLECTION_DEFAULT,
                                                                  SECRET_COLLECTION_NONE, nullptr, &raw);
  Error error(raw);
  if (error) return status_of(error.get());
  if (collection == nullptr) return kNotAvailable;
  std::unique_ptr<SecretCollection, ObjectUnref> held(collection);
  if (secret_collection_get_locked(collection)) return kInteractionNotAllowed;

  auto attrs = attributes(service, account);
  Value value(secret_value_new(reinterpret_cast<const gchar*>(secret.data()), static_cast<gssize>(secret.size()),
                               kContentType));
  std::string label = std::string(service) + " " + std::string(account);
  raw = nullptr;
  gboolean stored = secret_service_store_sync(connection->get(), schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                              label.c_str(), value.get(), nullptr, &raw);
  error.reset(raw);
  if (!stored) return status_of(error.get());
  return kSuccess;
}

Status SystemKeychain::remove(std::string_view service, std::string_view account) {
  auto connection = connect();
  if (!connection) return connection.error();
  auto attrs = attributes(service, account);
  auto items = search(connection->get(), attrs.get(), SECRET_SEARCH_ALL);
  if (!items) return items.error();
  if (!*items) return kItemNotFound;
  GError* raw = nullptr;
  gboolean cleared = secret_service_clear_sync(connection->get(), schema(), attrs.get(), nullptr, &raw);
  Error error(raw);
  if (error) return status_of(error.get());
  return cleared ? kSuccess : kItemNotFound;
}

void ready_types() {
  // What GLib's own bus set-up registers, and what a connection to the bus
  // and a call over it go through.
  for (GType type : {G_TYPE_TASK, G_TYPE_CANCELLABLE, G_TYPE_MEMORY_INPUT_STREAM, G_TYPE_DBUS_CONNECTION_FLAGS,
                     G_TYPE_DBUS_CAPABILITY_FLAGS, G_TYPE_DBUS_AUTH_OBSERVER, G_TYPE_DBUS_MESSAGE,
                     G_TYPE_DBUS_CONNECTION, G_TYPE_DBUS_PROXY, G_TYPE_CREDENTIALS, G_TYPE_SOCKET_FAMILY,
                     G_TYPE_SOCKET_TYPE, G_TYPE_SOCKET_PROTOCOL, G_TYPE_SOCKET_ADDRESS, G_TYPE_UNIX_SOCKET_ADDRESS,
                     G_TYPE_SOCKET, G_TYPE_SOCKET_CLIENT, G_TYPE_SOCKET_CONNECTION, G_TYPE_UNIX_CONNECTION,
                     G_TYPE_UNIX_FD_LIST}) {
    g_type_ensure(type);
  }
  // Building a class registers every type its initialisation asks for.
  for (GType type : {G_TYPE_DBUS_CONNECTION, G_TYPE_DBUS_PROXY, SECRET_TYPE_SERVICE, SECRET_TYPE_COLLECTION,
                     SECRET_TYPE_ITEM, SECRET_TYPE_PROMPT}) {
    g_type_class_unref(g_type_class_ref(type));
  }
}

}  // namespace ostrel::keychain
