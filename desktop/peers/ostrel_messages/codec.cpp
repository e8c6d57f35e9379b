#include "desktop/peers/ostrel_messages/codec.h"

#include <utility>

namespace ostrel::ostrel_messages {

using msg::DecodeError;
using msg::Reader;
using msg::Writer;

namespace {

// Length of the UTF-8 sequence starting at `i`, or 0 when it is not valid.
std::size_t utf8_sequence(ByteView s, std::size_t i) {
  std::uint8_t c = s[i];
  if (c < 0x80) return 1;
  std::size_t extra;
  std::uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) { extra = 1; cp = c & 0x1F; }
  else if (c >= 0xE0 && c <= 0xEF) { extra = 2; cp = c & 0x0F; }
  else if (c >= 0xF0 && c <= 0xF4) { extra = 3; cp = c & 0x07; }
  else return 0;
  for (std::size_t k = 1; k <= extra; ++k) {
    if (i + k >= s.size() || (s[i + k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (s[i + k] & 0x3F);
  }
  if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return extra + 1;
}

bool valid_utf8(ByteView s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8_sequence(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Invalid sequences become U+FFFD, one per offending byte.
std::string lossy_utf8(ByteView s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8_sequence(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(reinterpret_cast<const char*>(s.data() + i), n);
      i += n;
    }
  }
  return out;
}

Decoded<std::string> text(Reader& r, std::size_t limit, std::string_view label) {
  auto body = r.bytes(limit, label);
  if (!body) return std::unexpected(body.error());
  if (!valid_utf8(*body)) return std::unexpected(DecodeError::invalid(label));
  return std::string(reinterpret_cast<const char*>(body->data()), body->size());
}

void put_text(Writer& w, std::string_view value) { w.bytes(msg::view(value)); }

Decoded<void> version(Reader& r) {
  auto v = r.u8();
  if (!v) return std::unexpected(v.error());
  if (*v != 1) return std::unexpected(DecodeError::version(*v));
  return {};
}

template <typename T>
Decoded<T> whole(Reader& r, Decoded<T> value) {
  if (value && r.remaining() != 0) return std::unexpected(DecodeError::trailing());
  return value;
}

SecretBytes secret_of(Writer& w) {
  Bytes bytes = w.take();
  SecretBytes out{ByteView(bytes)};
  wipe(bytes);
  return out;
}

#define TRY(name, expr)                                          \
  auto name = (expr);                                            \
  if (!name) return std::unexpected(name.error())

Decoded<msg::DeliveryState> get_state(Reader& r) {
  TRY(tag, r.u8());
  switch (*tag) {
    case 1: return msg::Queued{};
    case 2: return msg::Sent{};
    case 3: return msg::Delivered{};
    case 4: return msg::Unknown{};
    case 5: {
      TRY(reason, r.bytes(kMaxReason, "reason"));
      return msg::Failed{lossy_utf8(*reason)};
    }
    default: return std::unexpected(DecodeError::tag(*tag));
  }
}

void put_state(Writer& w, const msg::DeliveryState& state) {
  w.u8(static_cast<std::uint8_t>(state.index() + 1));
  if (auto* failed = std::get_if<msg::Failed>(&state)) put_text(w, failed->reason);
}

}  // namespace

Decoded<msg::KeyPair> get_key_pair(Reader& r) {
  TRY(bytes, r.take(32));
  return msg::KeyPair::from_private(msg::PrivateKey::from_seed(*bytes));
}

Decoded<msg::PqKeyPair> get_pq_pair(Reader& r) {
  TRY(bytes, r.take(msg::kMlKemSeedBytes));
  return msg::PqKeyPair::from_seed(*bytes);
}

Decoded<msg::SigningKey> get_signing_key(Reader& r) {
  TRY(bytes, r.take(msg::SigningKey::kSeedBytes));
  return msg::SigningKey::from_seed(*bytes);
}

bool fits(const msg::OutgoingMessage& message) {
  if (message.copies.size() > kMaxCopies) return false;
  for (const auto& copy : message.copies) {
    if (copy.envelope.size() > kMaxEnvelope) return false;
    if (auto* failed = std::get_if<msg::Failed>(&copy.state); failed && failed->reason.size() > kMaxReason)
      return false;
  }
  return true;
}

bool fits(const msg::PreKeyState& state) {
  return state.one_time.size() <= kMaxPreKeys && state.pq_one_time.size() <= kMaxPreKeys;
}

bool fits(const HistoryEntry& entry) {
  return entry.text.size() <= kMaxText && (!entry.agent_label || entry.agent_label->size() <= kMaxText) &&
         valid_utf8(msg::view(entry.text)) && (!entry.agent_label || valid_utf8(msg::view(*entry.agent_label)));
}

bool fits(const msg::HeldMessage& message) {
  return message.text.size() <= kMaxText && valid_utf8(msg::view(message.text));
}

SecretBytes encode_prekeys(const msg::PreKeyState& state) {
  Writer w;
  w.u8(1);
  w.u32(state.signed_key.id);
  w.raw(state.signed_key.key.private_key.bytes());
  w.flag(state.previous_signed.has_value());
  if (state.previous_signed) {
    w.u32(state.previous_signed->id);
    w.raw(state.previous_signed->key.private_key.bytes());
  }
  w.u32(state.pq.id);
  w.raw(state.pq.key.seed());
  w.u32(static_cast<std::uint32_t>(state.one_time.size()));
  for (const auto& [id, key] : state.one_time) {
    w.u32(id);
    w.raw(key.private_key.bytes());
  }
  w.u32(static_cast<std::uint32_t>(state.pq_one_time.size()));
  for (const auto& [id, key] : state.pq_one_time) {
    w.u32(id);
    w.raw(key.seed());
  }
  w.u32(state.next_id);
  return secret_of(w);
}

Decoded<msg::PreKeyState> decode_prekeys(ByteView plaintext) {
  Reader r(plaintext);
  TRY(v, version(r));
  TRY(signed_id, r.u32());
  TRY(signed_key, get_key_pair(r));
  TRY(has_previous, r.flag());
  std::optional<msg::IdKeyPair> previous;
  if (*has_previous) {
    TRY(id, r.u32());
    TRY(key, get_key_pair(r));
    previous = msg::IdKeyPair{*id, std::move(*key)};
  }
  TRY(pq_id, r.u32());
  TRY(pq_key, get_pq_pair(r));
  TRY(count, r.u32());
  if (*count > kMaxPreKeys) return std::unexpected(DecodeError::too_long("one-time keys"));
  std::map<std::uint32_t, msg::KeyPair> one_time;
  for (std::uint32_t i = 0; i < *count; ++i) {
    TRY(id, r.u32());
    TRY(key, get_key_pair(r));
    one_time.insert_or_assign(*id, std::move(*key));
  }
  TRY(pq_count, r.u32());
  if (*pq_count > kMaxPreKeys) return std::unexpected(DecodeError::too_long("pq one-time keys"));
  std::map<std::uint32_t, msg::PqKeyPair> pq_one_time;
  for (std::uint32_t i = 0; i < *pq_count; ++i) {
    TRY(id, r.u32());
    TRY(key, get_pq_pair(r));
    pq_one_time.insert_or_assign(*id, std::move(*key));
  }
  TRY(next_id, r.u32());
  if (r.remaining() != 0) return std::unexpected(DecodeError::trailing());
  msg::PreKeyState state(msg::IdKeyPair{*signed_id, std::move(*signed_key)},
                         msg::IdPqKeyPair{*pq_id, std::move(*pq_key)}, *next_id);
  state.previous_signed = std::move(previous);
  state.one_time = std::move(one_time);
  state.pq_one_time = std::move(pq_one_time);
  return state;
}

Bytes encode_outgoing(const msg::OutgoingMessage& message) {
  Writer w;
  w.raw(message.id);
  message.to.put(w);
  w.u64(message.at);
  w.u16(static_cast<std::uint16_t>(message.copies.size()));
  for (const auto& copy : message.copies) {
    copy.to.put(w);
    w.flag(copy.own_device);
    w.raw(copy.envelope_id);
    w.bytes(copy.envelope);
    put_state(w, copy.state);
  }
  return w.take();
}

Decoded<msg::OutgoingMessage> decode_outgoing(ByteView plaintext) {
  Reader r(plaintext);
  TRY(id, r.array<16>());
  TRY(to, msg::Handle::get(r));
  TRY(at, r.u64());
  TRY(count, r.u16());
  if (*count > kMaxCopies) return std::unexpected(DecodeError::too_long("copies"));
  msg::OutgoingMessage message{*id, std::move(*to), *at, {}};
  for (std::size_t i = 0; i < *count; ++i) {
    TRY(address, msg::DeviceAddress::get(r));
    TRY(own, r.flag());
    TRY(envelope_id, r.array<16>());
    TRY(envelope, r.bytes(kMaxEnvelope, "envelope"));
    TRY(state, get_state(r));
    message.copies.push_back(msg::OutgoingCopy{std::move(*address), *own, *envelope_id,
                                               Bytes(envelope->begin(), envelope->end()), std::move(*state)});
  }
  return whole(r, Decoded<msg::OutgoingMessage>(std::move(message)));
}

Bytes encode_contact(const msg::ContactRecord& record) {
  Writer w;
  record.handle.put(w);
  w.u8(static_cast<std::uint8_t>(static_cast<std::uint8_t>(record.state) + 1));
  w.flag(record.reported);
  w.u64(record.changed_at);
  return w.take();
}

Decoded<msg::ContactRecord> decode_contact(ByteView plaintext) {
  Reader r(plaintext);
  TRY(handle, msg::Handle::get(r));
  TRY(state, r.u8());
  if (*state < 1 || *state > 3) return std::unexpected(DecodeError::tag(*state));
  TRY(reported, r.flag());
  TRY(changed_at, r.u64());
  return whole(r, Decoded<msg::ContactRecord>(msg::ContactRecord{
                      std::move(*handle), static_cast<msg::ContactState>(*state - 1), *reported, *changed_at}));
}

Bytes encode_held(const msg::HeldMessage& message) {
  Writer w;
  message.from.put(w);
  w.raw(message.id);
  put_text(w, message.text);
  w.u64(message.sent_at);
  return w.take();
}

Decoded<msg::HeldMessage> decode_held(ByteView plaintext) {
  Reader r(plaintext);
  TRY(from, msg::DeviceAddress::get(r));
  TRY(id, r.array<16>());
  TRY(body, text(r, kMaxText, "text"));
  TRY(sent_at, r.u64());
  return whole(r, Decoded<msg::HeldMessage>(msg::HeldMessage{std::move(*from), *id, std::move(*body), *sent_at}));
}

Bytes encode_settings(const msg::ContactSettings& settings) {
  Writer w;
  w.flag(settings.mode != 0);
  w.raw(settings.filter_key);
  w.u64(settings.filter_version);
  return w.take();
}

Decoded<msg::ContactSettings> decode_settings(ByteView plaintext) {
  Reader r(plaintext);
  TRY(mode, r.flag());
  TRY(key, r.array<32>());
  TRY(version, r.u64());
  return whole(r, Decoded<msg::ContactSettings>(
                      msg::ContactSettings{static_cast<std::uint8_t>(*mode ? 1 : 0), *key, *version}));
}

Bytes encode_history(const HistoryEntry& entry) {
  Writer w;
  w.u8(1);
  w.raw(entry.id);
  w.str(entry.peer);
  w.flag(entry.outgoing);
  w.u64(static_cast<std::uint64_t>(entry.at));
  put_text(w, entry.text);
  w.flag(entry.agent_label.has_value());
  if (entry.agent_label) put_text(w, *entry.agent_label);
  w.flag(entry.read);
  w.flag(entry.seen);
  return w.take();
}

Decoded<HistoryEntry> decode_history(ByteView plaintext) {
  Reader r(plaintext);
  HistoryEntry entry;
  TRY(v, version(r));
  TRY(id, r.array<16>());
  TRY(peer, msg::Handle::get(r));
  TRY(outgoing, r.flag());
  TRY(at, r.u64());
  TRY(body, text(r, kMaxText, "text"));
  TRY(has_label, r.flag());
  if (*has_label) {
    TRY(label, text(r, kMaxText, "text"));
    entry.agent_label = std::move(*label);
  }
  TRY(read, r.flag());
  TRY(seen, r.flag());
  entry.id = *id;
  entry.peer = peer->text();
  entry.outgoing = *outgoing;
  entry.at = static_cast<std::int64_t>(*at);
  entry.text = std::move(*body);
  entry.read = *read;
  entry.seen = *seen;
  return whole(r, Decoded<HistoryEntry>(std::move(entry)));
}

Bytes encode_config(const ServiceConfig& config) {
  Writer w;
  w.u8(1);
  config.handle.put(w);
  put_text(w, config.relay_url);
  return w.take();
}

Decoded<ServiceConfig> decode_config(ByteView plaintext) {
  Reader r(plaintext);
  TRY(v, version(r));
  TRY(handle, msg::Handle::get(r));
  TRY(url, text(r, kMaxRelayUrl, "relay url"));
  return whole(r, Decoded<ServiceConfig>(ServiceConfig{std::move(*handle), std::move(*url)}));
}

SecretBytes encode_identity(const msg::LocalIdentity& identity) {
  Writer w;
  w.u8(1);
  identity.address.put(w);
  w.flag(identity.account_signing_key.has_value());
  if (identity.account_signing_key) w.raw(identity.account_signing_key->seed());
  w.raw(identity.account_public);
  w.raw(identity.device_key.seed());
  w.raw(identity.identity.private_key.bytes());
  identity.cert.put(w);
  return secret_of(w);
}

Decoded<msg::LocalIdentity> decode_identity(ByteView plaintext) {
  Reader r(plaintext);
  TRY(v, version(r));
  TRY(address, msg::DeviceAddress::get(r));
  TRY(has_account, r.flag());
  std::optional<msg::SigningKey> account;
  if (*has_account) {
    TRY(key, get_signing_key(r));
    account = std::move(*key);
  }
  TRY(account_public, r.array<32>());
  TRY(device_key, get_signing_key(r));
  TRY(identity, get_key_pair(r));
  TRY(cert, msg::DeviceCert::get(r));
  if (r.remaining() != 0) return std::unexpected(DecodeError::trailing());
  if (account && account->public_key() != *account_public)
    return std::unexpected(DecodeError::invalid("account key"));
  return msg::LocalIdentity{std::move(*address), std::move(account), *account_public,
                            std::move(*device_key), std::move(*identity), std::move(*cert)};
}

}  // namespace ostrel::ostrel_messages
