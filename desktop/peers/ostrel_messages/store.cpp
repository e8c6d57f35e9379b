#include "desktop/peers/ostrel_messages/store.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "core/crypto.h"
#include "core/sqlite.h"

namespace ostrel::ostrel_messages {

namespace store {

struct Inner {
  explicit Inner(sqlite::Database db) : db(std::move(db)) {}
  std::mutex lock;
  std::optional<msg::LocalIdentity> identity;
  std::optional<std::string> fault;
  sqlite::Database db;
  SecretBytes store_key;
  crypto::Digest index_key{};
};

}  // namespace store

namespace {

constexpr std::string_view kIndexLabel = "OstrelMsg-desktop/index-v1";
constexpr std::string_view kRowLabel = "OstrelMsg-desktop/row-v1";
constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;
constexpr std::size_t kMaxHeld = msg::kMaxHeldPerSender;

constexpr std::string_view kSaveFailed = "Could not save to Ostrel Messages storage";
constexpr std::string_view kUpdateFailed = "Could not update Ostrel Messages storage";
constexpr std::string_view kKeychainUnavailable = "Keyring unavailable";
constexpr std::string_view kKeychainSaveFailed = "Could not save to the keyring";

using Digest16 = std::array<std::uint8_t, 16>;

void append_framed(Bytes& out, ByteView part) {
  auto n = static_cast<std::uint32_t>(part.size());
  out.push_back(static_cast<std::uint8_t>(n >> 24));
  out.push_back(static_cast<std::uint8_t>(n >> 16));
  out.push_back(static_cast<std::uint8_t>(n >> 8));
  out.push_back(static_cast<std::uint8_t>(n));
  out.insert(out.end(), part.begin(), part.end());
}

crypto::Digest sha(std::initializer_list<ByteView> parts) {
  Bytes framed;
  for (auto part : parts) append_framed(framed, part);
  auto digest = crypto::sha256(framed);
  wipe(framed);
  return digest;
}

Digest16 first16(const crypto::Digest& d) {
  Digest16 out;
  std::copy_n(d.begin(), 16, out.begin());
  return out;
}

Digest16 hashed_id(const store::Inner& inner, std::uint8_t kind, ByteView id) {
  std::uint8_t k[1] = {kind};
  return first16(sha({inner.index_key, ByteView(k, 1), id}));
}

Digest16 hashed_group(const store::Inner& inner, ByteView group) {
  return first16(sha({inner.index_key, crypto::as_bytes("group"), group}));
}

Bytes aad(std::uint8_t kind, const Digest16& id) {
  Bytes out(kRowLabel.begin(), kRowLabel.end());
  out.push_back(kind);
  out.insert(out.end(), id.begin(), id.end());
  return out;
}

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

std::optional<Bytes> seal(ByteView key, ByteView nonce, ByteView associated, ByteView plaintext) {
  CipherCtx c;
  if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) != 1 ||
      EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key.data(), nonce.data()) != 1)
    return std::nullopt;
  Bytes out(kNonce + plaintext.size() + kTag);
  std::copy(nonce.begin(), nonce.end(), out.begin());
  int len = 0;
  if (EVP_EncryptUpdate(c.ctx, nullptr, &len, associated.data(), static_cast<int>(associated.size())) != 1)
    return std::nullopt;
  if (!plaintext.empty() &&
      EVP_EncryptUpdate(c.ctx, out.data() + kNonce, &len, plaintext.data(), static_cast<int>(plaintext.size())) != 1)
    return std::nullopt;
  if (EVP_EncryptFinal_ex(c.ctx, out.data() + kNonce + plaintext.size(), &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTag, out.data() + kNonce + plaintext.size()) != 1)
    return std::nullopt;
  return out;
}

std::optional<SecretBytes> open_sealed(ByteView key, ByteView associated, ByteView value) {
  if (value.size() < kNonce + kTag) return std::nullopt;
  std::size_t n = value.size() - kNonce - kTag;
  CipherCtx c;
  if (!c.ctx || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) != 1 ||
      EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key.data(), value.data()) != 1)
    return std::nullopt;
  SecretBytes out(n);
  int len = 0;
  if (EVP_DecryptUpdate(c.ctx, nullptr, &len, associated.data(), static_cast<int>(associated.size())) != 1)
    return std::nullopt;
  if (n > 0 && EVP_DecryptUpdate(c.ctx, out.data(), &len, value.data() + kNonce, static_cast<int>(n)) != 1)
    return std::nullopt;
  Bytes tag(value.end() - kTag, value.end());
  if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) != 1) return std::nullopt;
  int final_len = 0;
  if (EVP_DecryptFinal_ex(c.ctx, out.data() + n, &final_len) != 1) return std::nullopt;
  return out;
}

std::optional<SecretBytes> open_value(const store::Inner& inner, std::uint8_t kind, const Digest16& id,
                                      ByteView value) {
  return open_sealed(inner.store_key.view(), aad(kind, id), value);
}

// New files of the store are private from their first byte (its WAL and
// shared-memory files included), whatever the process's own mask is.
class PrivateFiles {
 public:
  PrivateFiles() : lock_(mask_lock()), old_(::umask(077)) {}
  ~PrivateFiles() { ::umask(old_); }

 private:
  static std::mutex& mask_lock() {
    static std::mutex m;
    return m;
  }
  std::lock_guard<std::mutex> lock_;
  mode_t old_;
};

std::string account_of(std::string_view prefix, std::string_view name) {
  std::string out(prefix);
  out += '.';
  out += name;
  return out;
}

template <typename T, typename F>
std::optional<T> decoded(const std::optional<SecretBytes>& plain, F&& decode) {
  if (!plain) return std::nullopt;
  auto value = decode(plain->view());
  if (!value) return std::nullopt;
  return std::move(*value);
}

template <typename T, typename F>
std::vector<T> decoded_all(const std::vector<SecretBytes>& rows, F&& decode) {
  std::vector<T> out;
  for (const auto& row : rows)
    if (auto value = decode(row.view())) out.push_back(std::move(*value));
  return out;
}

ByteView text_bytes(const std::string& text) { return crypto::as_bytes(text); }

}  // namespace

Bytes addr_key(const msg::DeviceAddress& address) {
  const auto& text = address.handle.text();
  Bytes out(text.begin(), text.end());
  out.push_back(0);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(address.device_id >> shift));
  return out;
}

Bytes held_key(const msg::Handle& sender, const Id16& id) {
  const auto& text = sender.text();
  Bytes out(text.begin(), text.end());
  out.push_back(0);
  out.insert(out.end(), id.begin(), id.end());
  return out;
}

std::expected<void, std::string> SealedStore::prepare_dir(const std::filesystem::path& folder) {
  std::error_code ec;
  {
    PrivateFiles private_files;
    std::filesystem::create_directories(folder, ec);
  }
  if (ec) return std::unexpected(std::string("Could not create Ostrel Messages storage"));
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::unexpected(std::string("Ostrel Messages storage unavailable"));
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
    return std::unexpected(std::string("Ostrel Messages storage permissions need attention"));
  return {};
}

std::expected<SealedStore, std::string> SealedStore::open(const std::filesystem::path& folder,
                                                          std::shared_ptr<keychain::SecretBackend> backend,
                                                          std::string service, std::string prefix) {
  if (auto prepared = prepare_dir(folder); !prepared) return std::unexpected(prepared.error());
  auto path = folder / kStoreFile;
  auto account = account_of(prefix, "store-key");
  SecretBytes store_key;

  auto item = backend->read(service, account, keychain::Interaction::Never);
  if (item) {
    if (item->size() != 32) return std::unexpected(std::string("The Ostrel Messages key is damaged; saved messages were preserved"));
    store_key = SecretBytes(item->view());
  } else if (item.error() == keychain::kItemNotFound) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
      return std::unexpected(
          std::string("The Ostrel Messages key is missing from the keyring; saved messages were preserved"));
    auto fresh = crypto::random_bytes(32);
    if (!fresh || backend->write(service, account, fresh->view()) != keychain::kSuccess)
      return std::unexpected(std::string(kKeychainSaveFailed));
    auto back = backend->read(service, account, keychain::Interaction::Never);
    if (!back && back.error() != keychain::kItemNotFound) return std::unexpected(std::string(kKeychainUnavailable));
    if (!back || back->size() != 32 || !std::equal(back->view().begin(), back->view().end(), fresh->view().begin()))
      return std::unexpected(std::string("Could not verify the Ostrel Messages key in the keyring"));
    store_key = std::move(*fresh);
  } else {
    return std::unexpected(std::string(kKeychainUnavailable));
  }

  std::shared_ptr<store::Inner> inner;
  {
    PrivateFiles private_files;
    auto db = sqlite::Database::open(path.string(), sqlite::OpenMode::ReadWriteCreate, sqlite::Links::Refuse);
    if (!db) return std::unexpected(std::string("Could not open Ostrel Messages storage"));
    inner = std::make_shared<store::Inner>(std::move(*db));
    ::chmod(path.c_str(), 0600);
    auto schema = inner->db.exec(
        "PRAGMA journal_mode = WAL;"
        "PRAGMA synchronous = FULL;"
        "CREATE TABLE IF NOT EXISTS sealed (kind INTEGER NOT NULL, id BLOB NOT NULL, grp BLOB, "
        "at INTEGER NOT NULL DEFAULT 0, value BLOB NOT NULL, PRIMARY KEY (kind, id));"
        "CREATE INDEX IF NOT EXISTS sealed_grp ON sealed (kind, grp, at);");
    if (!schema) return std::unexpected(std::string("Could not prepare Ostrel Messages storage"));
  }
  inner->store_key = std::move(store_key);
  inner->index_key = sha({crypto::as_bytes(kIndexLabel), inner->store_key.view()});
  return SealedStore(std::move(service), std::move(prefix), std::move(inner), std::move(backend));
}

void SealedStore::set_fault(std::string text) {
  std::lock_guard guard(inner_->lock);
  inner_->fault = std::move(text);
}

std::optional<SecretBytes> SealedStore::get(std::uint8_t kind, ByteView id) {
  std::lock_guard guard(inner_->lock);
  auto hid = hashed_id(*inner_, kind, id);
  auto stmt = inner_->db.prepare("SELECT value FROM sealed WHERE kind = ?1 AND id = ?2");
  if (!stmt || !stmt->bind(1, std::int64_t{kind}) || !stmt->bind(2, ByteView(hid))) return std::nullopt;
  auto step = stmt->step();
  if (!step || *step != sqlite::Step::Row) return std::nullopt;
  return open_value(*inner_, kind, hid, stmt->column_blob(0));
}

msg::StoreWrite SealedStore::put(std::uint8_t kind, ByteView id, std::optional<ByteView> group, std::int64_t at,
                                 ByteView plaintext) {
  std::lock_guard guard(inner_->lock);
  auto hid = hashed_id(*inner_, kind, id);
  auto nonce = crypto::random_bytes(kNonce);
  std::optional<Bytes> sealed;
  if (nonce) sealed = seal(inner_->store_key.view(), nonce->view(), aad(kind, hid), plaintext);
  auto stmt = inner_->db.prepare(
      "INSERT INTO sealed (kind, id, grp, at, value) VALUES (?1, ?2, ?3, ?4, ?5) "
      "ON CONFLICT (kind, id) DO UPDATE SET grp = excluded.grp, at = excluded.at, value = excluded.value");
  bool ok = sealed && stmt && stmt->bind(1, std::int64_t{kind}) && stmt->bind(2, ByteView(hid)) &&
            stmt->bind(4, at) && stmt->bind(5, ByteView(*sealed));
  if (ok) {
    if (group) {
      auto hg = hashed_group(*inner_, *group);
      ok = stmt->bind(3, ByteView(hg)).has_value();
    } else {
      ok = stmt->bind_null(3).has_value();
    }
  }
  if (ok) {
    auto ran = stmt->run();
    if (ran) return {};
    inner_->fault = std::string(kSaveFailed);
    // SQLite's own words name the cause (a full disk, a locked or read-only
    // file) and never a bound value.
    return std::unexpected(std::string(kSaveFailed) + ": " + ran.error().message);
  }
  inner_->fault = std::string(kSaveFailed);
  return std::unexpected(std::string(kSaveFailed));
}

std::vector<SecretBytes> SealedStore::scan(std::uint8_t kind, std::optional<ByteView> group) {
  std::lock_guard guard(inner_->lock);
  std::vector<SecretBytes> out;
  auto stmt = group ? inner_->db.prepare("SELECT id, value FROM sealed WHERE kind = ?1 AND grp = ?2 ORDER BY at, rowid")
                    : inner_->db.prepare(
                          "SELECT id, value FROM sealed WHERE kind = ?1 AND length(?2) = 0 ORDER BY at, rowid");
  if (!stmt || !stmt->bind(1, std::int64_t{kind})) return out;
  Digest16 hg{};
  if (group) hg = hashed_group(*inner_, *group);
  if (!stmt->bind(2, group ? ByteView(hg) : ByteView()).has_value()) return out;
  while (true) {
    auto step = stmt->step();
    if (!step || *step != sqlite::Step::Row) break;
    if (stmt->column_type(0) != sqlite::ColumnType::Blob) continue;
    auto raw_id = stmt->column_blob(0);
    if (raw_id.size() != 16) continue;
    Digest16 hid;
    std::copy(raw_id.begin(), raw_id.end(), hid.begin());
    if (auto plain = open_value(*inner_, kind, hid, stmt->column_blob(1))) out.push_back(std::move(*plain));
  }
  return out;
}

void SealedStore::remove(std::uint8_t kind, ByteView id) {
  std::lock_guard guard(inner_->lock);
  auto hid = hashed_id(*inner_, kind, id);
  auto stmt = inner_->db.prepare("DELETE FROM sealed WHERE kind = ?1 AND id = ?2");
  if (!stmt || !stmt->bind(1, std::int64_t{kind}) || !stmt->bind(2, ByteView(hid)) || !stmt->run())
    inner_->fault = std::string(kUpdateFailed);
}

bool SealedStore::exists(std::uint8_t kind, ByteView id) {
  std::lock_guard guard(inner_->lock);
  auto hid = hashed_id(*inner_, kind, id);
  auto stmt = inner_->db.prepare("SELECT 1 FROM sealed WHERE kind = ?1 AND id = ?2");
  if (!stmt || !stmt->bind(1, std::int64_t{kind}) || !stmt->bind(2, ByteView(hid))) return false;
  auto step = stmt->step();
  return step && *step == sqlite::Step::Row;
}

std::size_t SealedStore::group_count(std::uint8_t kind, ByteView group) {
  std::lock_guard guard(inner_->lock);
  auto hg = hashed_group(*inner_, group);
  auto stmt = inner_->db.prepare("SELECT COUNT(*) FROM sealed WHERE kind = ?1 AND grp = ?2");
  if (!stmt || !stmt->bind(1, std::int64_t{kind}) || !stmt->bind(2, ByteView(hg))) return 0;
  auto step = stmt->step();
  if (!step || *step != sqlite::Step::Row) return 0;
  return static_cast<std::size_t>(std::max<std::int64_t>(0, stmt->column_int64(0)));
}

void SealedStore::group_delete(std::uint8_t kind, ByteView group) {
  std::lock_guard guard(inner_->lock);
  auto hg = hashed_group(*inner_, group);
  auto stmt = inner_->db.prepare("DELETE FROM sealed WHERE kind = ?1 AND grp = ?2");
  if (!stmt || !stmt->bind(1, std::int64_t{kind}) || !stmt->bind(2, ByteView(hg)) || !stmt->run())
    inner_->fault = std::string(kUpdateFailed);
}

std::optional<std::string> SealedStore::fault() const {
  std::lock_guard guard(inner_->lock);
  return inner_->fault;
}

std::expected<std::optional<SecretBytes>, std::string> SealedStore::read_secret(std::string_view name) {
  auto item = backend_->read(service_, account_of(prefix_, name), keychain::Interaction::Never);
  if (item) return std::optional<SecretBytes>(std::move(*item));
  if (item.error() == keychain::kItemNotFound) return std::optional<SecretBytes>{};
  return std::unexpected(std::string(kKeychainUnavailable));
}

std::expected<void, std::string> SealedStore::write_secret(std::string_view name, ByteView bytes) {
  if (backend_->write(service_, account_of(prefix_, name), bytes) != keychain::kSuccess)
    return std::unexpected(std::string(kKeychainSaveFailed));
  return {};
}

std::optional<msg::LocalIdentity> SealedStore::load_identity() {
  {
    std::lock_guard guard(inner_->lock);
    if (inner_->identity) return inner_->identity->clone();
  }
  auto item = read_secret("identity");
  if (!item || !*item) return std::nullopt;
  auto identity = decode_identity((*item)->view());
  if (!identity) return std::nullopt;
  std::lock_guard guard(inner_->lock);
  inner_->identity = identity->clone();
  return std::move(*identity);
}

void SealedStore::save_identity(const msg::LocalIdentity& identity) {
  auto encoded = encode_identity(identity);
  bool verified = false;
  if (write_secret("identity", encoded.view())) {
    auto back = read_secret("identity");
    verified = back && *back && std::ranges::equal((*back)->view(), encoded.view());
  }
  std::lock_guard guard(inner_->lock);
  if (verified)
    inner_->identity = identity.clone();
  else
    inner_->fault = "Could not save the Ostrel Messages identity to the keyring";
}

std::optional<msg::PreKeyState> SealedStore::load_prekeys() {
  return decoded<msg::PreKeyState>(get(KIND_PREKEYS, {}), decode_prekeys);
}

msg::StoreWrite SealedStore::save_prekeys(const msg::PreKeyState& state) {
  if (!fits(state)) {
    set_fault(std::string(kSaveFailed));
    return std::unexpected(std::string(kSaveFailed));
  }
  auto plain = encode_prekeys(state);
  return put(KIND_PREKEYS, {}, std::nullopt, 0, plain.view());
}

std::optional<msg::OstrelSessionRecord> SealedStore::load_session(const msg::DeviceAddress& device) {
  return decoded<msg::OstrelSessionRecord>(get(KIND_SESSION, addr_key(device)), msg::OstrelSessionRecord::deserialize);
}

msg::StoreWrite SealedStore::save_session(const msg::DeviceAddress& device, const msg::OstrelSessionRecord& record) {
  auto plain = record.serialize();
  return put(KIND_SESSION, addr_key(device), text_bytes(device.handle.text()), 0, plain.view());
}

std::optional<msg::DeviceList> SealedStore::pinned_list(const msg::Handle& handle) {
  return decoded<msg::DeviceList>(get(KIND_PINNED, text_bytes(handle.text())), msg::from_bytes<msg::DeviceList>);
}

void SealedStore::pin_list(const msg::DeviceList& list) {
  put(KIND_PINNED, text_bytes(list.handle.text()), std::nullopt, 0, msg::to_bytes(list));
}

std::optional<msg::ContactRecord> SealedStore::contact(const msg::Handle& handle) {
  return decoded<msg::ContactRecord>(get(KIND_CONTACT, text_bytes(handle.text())), decode_contact);
}

std::vector<msg::ContactRecord> SealedStore::contacts() {
  auto out = decoded_all<msg::ContactRecord>(scan(KIND_CONTACT, std::nullopt), decode_contact);
  std::ranges::stable_sort(out, {}, [](const msg::ContactRecord& r) -> const std::string& { return r.handle.text(); });
  return out;
}

void SealedStore::save_contact(const msg::ContactRecord& record) {
  put(KIND_CONTACT, text_bytes(record.handle.text()), std::nullopt, static_cast<std::int64_t>(record.changed_at),
      encode_contact(record));
}

void SealedStore::delete_contact(const msg::Handle& handle) { remove(KIND_CONTACT, text_bytes(handle.text())); }

std::optional<msg::ContactSettings> SealedStore::load_contact_settings() {
  return decoded<msg::ContactSettings>(get(KIND_SETTINGS, {}), decode_settings);
}

void SealedStore::save_contact_settings(const msg::ContactSettings& settings) {
  put(KIND_SETTINGS, {}, std::nullopt, 0, encode_settings(settings));
}

bool SealedStore::hold_message(const msg::HeldMessage& message) {
  auto id = held_key(message.from.handle, message.id);
  if (exists(KIND_HELD, id)) return false;
  auto group = text_bytes(message.from.handle.text());
  if (group_count(KIND_HELD, group) >= kMaxHeld) return false;
  if (!fits(message)) {
    set_fault(std::string(kSaveFailed));
    return true;
  }
  auto plain = encode_held(message);
  put(KIND_HELD, id, group, static_cast<std::int64_t>(message.sent_at), plain);
  wipe(plain);
  return true;
}

std::vector<msg::HeldMessage> SealedStore::held_messages(const msg::Handle& sender) {
  return decoded_all<msg::HeldMessage>(scan(KIND_HELD, text_bytes(sender.text())), decode_held);
}

std::vector<msg::HeldMessage> SealedStore::take_held_messages(const msg::Handle& sender) {
  auto out = held_messages(sender);
  group_delete(KIND_HELD, text_bytes(sender.text()));
  return out;
}

std::optional<msg::OutgoingMessage> SealedStore::load_outgoing(const Id16& id) {
  return decoded<msg::OutgoingMessage>(get(KIND_OUTGOING, id), decode_outgoing);
}

void SealedStore::save_outgoing(const msg::OutgoingMessage& message) {
  if (!fits(message)) return set_fault(std::string(kSaveFailed));
  put(KIND_OUTGOING, message.id, text_bytes(message.to.text()), static_cast<std::int64_t>(message.at),
      encode_outgoing(message));
}

void SealedStore::mark_seen(const Id16& envelope_id) {
  put(KIND_SEEN, envelope_id, std::nullopt, static_cast<std::int64_t>(msg::now_ms()), {});
}

bool SealedStore::is_seen(const Id16& envelope_id) { return exists(KIND_SEEN, envelope_id); }

msg::StoreWrite SealedStore::keep_awaiting(const msg::Envelope& envelope) {
  if (exists(KIND_AWAITING, envelope.id)) return {};
  auto plain = msg::to_bytes(envelope);
  auto kept = put(KIND_AWAITING, envelope.id, text_bytes(envelope.from.handle.text()),
                  static_cast<std::int64_t>(msg::now_ms()), plain);
  wipe(plain);
  return kept;
}

std::vector<msg::Envelope> SealedStore::awaiting_identity() {
  return decoded_all<msg::Envelope>(scan(KIND_AWAITING, std::nullopt), msg::from_bytes<msg::Envelope>);
}

void SealedStore::drop_awaiting(const Id16& envelope_id) { remove(KIND_AWAITING, envelope_id); }

std::vector<HistoryEntry> SealedStore::history(const std::optional<msg::Handle>& peer) {
  std::optional<ByteView> group;
  if (peer) group = text_bytes(peer->text());
  auto out = decoded_all<HistoryEntry>(scan(KIND_HISTORY, group), decode_history);
  std::ranges::stable_sort(out, {}, &HistoryEntry::at);
  return out;
}

std::vector<HistoryEntry> SealedStore::all_history() {
  return decoded_all<HistoryEntry>(scan(KIND_HISTORY, std::nullopt), decode_history);
}

std::optional<HistoryEntry> SealedStore::history_entry(const Id16& id) {
  return decoded<HistoryEntry>(get(KIND_HISTORY, id), decode_history);
}

void SealedStore::put_history(const HistoryEntry& entry) {
  if (!fits(entry)) return set_fault(std::string(kSaveFailed));
  auto plain = encode_history(entry);
  put(KIND_HISTORY, entry.id, text_bytes(entry.peer), entry.at, plain);
  wipe(plain);
}

bool SealedStore::put_received_history(const HistoryEntry& entry) {
  if (exists(KIND_HISTORY, entry.id)) return false;
  put_history(entry);
  return true;
}

}  // namespace ostrel::ostrel_messages
