#include "msg/signal/session.h"

#include "msg/signal/pqxdh.h"

namespace ostrel::msg {

namespace {

constexpr std::string_view kAdLabel = "OstrelMsg-v1/AD";
constexpr std::uint8_t kTypeMessage = 1;
constexpr std::uint8_t kTypePreKey = 2;
constexpr std::size_t kRatchetFields = 32 + 4 + 4;
constexpr std::string_view kMagic = "OSR1";
constexpr std::uint8_t kFlagInitiator = 1, kFlagRemote = 2, kFlagSending = 4, kFlagReceiving = 8, kFlagPending = 16;
constexpr std::uint8_t kKnownFlags = 31;

const OstrelError kTruncated = OstrelError::malformed("truncated");

// Reads for the session formats, whose every shortfall is "truncated".
template <typename T>
Ostrel<T> need(Decoded<T> value) {
  if (!value) return std::unexpected(kTruncated);
  return std::move(*value);
}

ChainKey chain_of(ByteView key, std::uint32_t index) { return ChainKey{Secret<32>(key), index}; }

std::optional<ChainKey> clone_chain(const std::optional<ChainKey>& chain) {
  if (!chain) return std::nullopt;
  return chain->clone();
}

}  // namespace

void put_pre_key_header(Writer& w, const PreKeyHeader& h) {
  w.raw(h.identity_key);
  w.raw(h.base_key);
  w.u32(h.signed_pre_key_id);
  w.u32(h.pq_pre_key_id);
  w.flag(h.one_time_pre_key_id.has_value());
  if (h.one_time_pre_key_id) w.u32(*h.one_time_pre_key_id);
  w.raw(h.kem_ciphertext);
}

Ostrel<PreKeyHeader> read_pre_key_header(Reader& r) {
  PreKeyHeader h;
  auto identity = need(r.array<32>());
  if (!identity) return std::unexpected(identity.error());
  auto base = need(r.array<32>());
  if (!base) return std::unexpected(base.error());
  auto signed_id = need(r.u32());
  if (!signed_id) return std::unexpected(signed_id.error());
  auto pq_id = need(r.u32());
  if (!pq_id) return std::unexpected(pq_id.error());
  auto flag = need(r.u8());
  if (!flag) return std::unexpected(flag.error());
  if (*flag > 1) return std::unexpected(OstrelError::malformed("flag byte"));
  if (*flag == 1) {
    auto id = need(r.u32());
    if (!id) return std::unexpected(id.error());
    h.one_time_pre_key_id = *id;
  }
  auto ct = need(r.take(kMlKemCiphertextBytes));
  if (!ct) return std::unexpected(ct.error());
  h.identity_key = *identity;
  h.base_key = *base;
  h.signed_pre_key_id = *signed_id;
  h.pq_pre_key_id = *pq_id;
  h.kem_ciphertext.assign(ct->begin(), ct->end());
  return h;
}

OstrelSession OstrelSession::clone() const {
  OstrelSession copy{{}, pending_pre_key, clone_chain(sending), clone_chain(receiving), local_identity,
                     remote_identity, base_key, root_key.clone(), ratchet.clone(), previous_counter, initiator,
                     remote_ratchet};
  for (const auto& s : skipped) copy.skipped.push_back(SkippedKey{s.ratchet_key, s.index, s.message_key.clone()});
  return copy;
}

Ostrel<OstrelSession> new_initiator(const Key32& local_identity, const Key32& remote_identity, const Secret<32>& sk,
                                    KeyPair ratchet, const Key32& signed_pre_key, PreKeyHeader header) {
  auto dh = ratchet.private_key.agree(signed_pre_key);
  if (!dh) return std::unexpected(dh.error());
  auto step = kdf_rk(sk, *dh);
  Key32 base = header.base_key;
  return OstrelSession{{}, std::move(header), std::move(step.chain), std::nullopt, local_identity, remote_identity,
                       base, std::move(step.root), std::move(ratchet), 0, true, signed_pre_key};
}

Bytes ad(const OstrelSession& s) {
  Bytes out(kAdLabel.begin(), kAdLabel.end());
  const Key32& initiator = s.initiator ? s.local_identity : s.remote_identity;
  const Key32& responder = s.initiator ? s.remote_identity : s.local_identity;
  out.insert(out.end(), initiator.begin(), initiator.end());
  out.insert(out.end(), responder.begin(), responder.end());
  return out;
}

Ostrel<ParsedMessage> parse_message(ByteView message) {
  if (message.empty()) return std::unexpected(kTruncated);
  if (message[0] != kMessageVersion) {
    return std::unexpected(OstrelError::with(OstrelErrorKind::UnsupportedVersion, message[0]));
  }
  if (message.size() < 2) return std::unexpected(kTruncated);
  std::uint8_t type = message[1];
  if (type != kTypeMessage && type != kTypePreKey) return std::unexpected(OstrelError::malformed("unknown message type"));
  Reader r(message.subspan(2));
  ParsedMessage out;
  if (type == kTypePreKey) {
    auto header = read_pre_key_header(r);
    if (!header) return std::unexpected(header.error());
    out.pre_key = std::move(*header);
  }
  if (r.remaining() < kRatchetFields) return std::unexpected(kTruncated);
  out.ratchet_key = *r.array<32>();
  out.previous_counter = *r.u32();
  out.counter = *r.u32();
  if (r.remaining() < kMinCiphertext) return std::unexpected(OstrelError::malformed("ciphertext too short"));
  std::size_t header_end = 2 + r.position();
  out.header_bytes = message.first(header_end);
  out.ciphertext = message.subspan(header_end);
  return out;
}

Ostrel<Bytes> encrypt_step(OstrelSession& s, ByteView padded) {
  if (!s.sending) return std::unexpected(OstrelError::of(OstrelErrorKind::NoSendingChain));
  if (s.sending->index == ChainKey::kLastIndex) return std::unexpected(OstrelError::of(OstrelErrorKind::ChainExhausted));
  auto seed = s.sending->message_key_seed();
  auto next = s.sending->next();
  if (!next) return std::unexpected(next.error());
  Writer w(2 + (s.pending_pre_key ? s.pending_pre_key->wire_size() : 0) + kRatchetFields + padded.size() + kTagBytes);
  w.u8(kMessageVersion);
  w.u8(s.pending_pre_key ? kTypePreKey : kTypeMessage);
  if (s.pending_pre_key) put_pre_key_header(w, *s.pending_pre_key);
  w.raw(s.ratchet.public_key);
  w.u32(s.previous_counter);
  w.u32(s.sending->index);
  Bytes associated = ad(s);
  associated.insert(associated.end(), w.data().begin(), w.data().end());
  w.raw(seal(seed, associated, padded));
  s.sending = std::move(*next);
  return w.take();
}

Ostrel<void> skip_until(OstrelSession& s, std::uint32_t target) {
  if (!s.receiving || !s.remote_ratchet) return {};
  std::uint32_t i = s.receiving->index;
  if (i >= target) return {};
  if (target - i > kMaxSkipped) return std::unexpected(OstrelError::of(OstrelErrorKind::TooFarInFuture));
  ChainKey chain = s.receiving->clone();
  while (chain.index < target) {
    if (s.skipped.size() >= kMaxSkipped) s.skipped.pop_front();
    s.skipped.push_back(SkippedKey{*s.remote_ratchet, chain.index, chain.message_key_seed()});
    auto next = chain.next();
    if (!next) return std::unexpected(next.error());
    chain = std::move(*next);
  }
  s.receiving = std::move(chain);
  return {};
}

Ostrel<DecryptStep> try_decrypt(const OstrelSession& session, const ParsedMessage& m, RandomSource& random) {
  OstrelSession s = session.clone();
  Bytes associated = ad(s);
  associated.insert(associated.end(), m.header_bytes.begin(), m.header_bytes.end());

  for (auto it = s.skipped.begin(); it != s.skipped.end(); ++it) {
    if (it->ratchet_key != m.ratchet_key || it->index != m.counter) continue;
    Secret<32> seed = std::move(it->message_key);
    s.skipped.erase(it);
    auto padded = open(seed, associated, m.ciphertext);
    if (!padded) return std::unexpected(padded.error());
    auto plain = unpad(padded->view());
    if (!plain) return std::unexpected(plain.error());
    s.pending_pre_key.reset();
    return DecryptStep{std::move(*plain), std::move(s)};
  }

  if (!s.remote_ratchet || *s.remote_ratchet != m.ratchet_key) {
    if (auto skipped = skip_until(s, m.previous_counter); !skipped) return std::unexpected(skipped.error());
    s.previous_counter = s.sending ? s.sending->index : 0;
    auto dh_in = s.ratchet.private_key.agree(m.ratchet_key);
    if (!dh_in) return std::unexpected(dh_in.error());
    auto first = kdf_rk(s.root_key, *dh_in);
    auto fresh = KeyPair::generate(random);
    auto dh_out = fresh.private_key.agree(m.ratchet_key);
    if (!dh_out) return std::unexpected(dh_out.error());
    auto second = kdf_rk(first.root, *dh_out);
    s.root_key = std::move(second.root);
    s.ratchet = std::move(fresh);
    s.remote_ratchet = m.ratchet_key;
    s.receiving = std::move(first.chain);
    s.sending = std::move(second.chain);
  }

  if (s.receiving && m.counter < s.receiving->index) return std::unexpected(OstrelError::of(OstrelErrorKind::Duplicate));
  if (auto skipped = skip_until(s, m.counter); !skipped) return std::unexpected(skipped.error());
  if (!s.receiving) return std::unexpected(OstrelError::of(OstrelErrorKind::NoSession));
  auto seed = s.receiving->message_key_seed();
  auto next = s.receiving->next();
  if (!next) return std::unexpected(next.error());
  s.receiving = std::move(*next);
  auto padded = open(seed, associated, m.ciphertext);
  if (!padded) return std::unexpected(padded.error());
  auto plain = unpad(padded->view());
  if (!plain) return std::unexpected(plain.error());
  s.pending_pre_key.reset();
  return DecryptStep{std::move(*plain), std::move(s)};
}

void put_state(Writer& w, const OstrelSession& s) {
  std::uint8_t flags = (s.initiator ? kFlagInitiator : 0) | (s.remote_ratchet ? kFlagRemote : 0) |
                       (s.sending ? kFlagSending : 0) | (s.receiving ? kFlagReceiving : 0) |
                       (s.pending_pre_key ? kFlagPending : 0);
  w.u8(flags);
  w.raw(s.local_identity);
  w.raw(s.remote_identity);
  w.raw(s.base_key);
  w.raw(s.root_key.view());
  w.raw(s.ratchet.private_key.bytes());
  if (s.remote_ratchet) w.raw(*s.remote_ratchet);
  for (const auto* chain : {&s.sending, &s.receiving}) {
    if (!*chain) continue;
    w.raw((*chain)->key.view());
    w.u32((*chain)->index);
  }
  w.u32(s.previous_counter);
  w.u16(static_cast<std::uint16_t>(s.skipped.size()));
  for (const auto& k : s.skipped) {
    w.raw(k.ratchet_key);
    w.u32(k.index);
    w.raw(k.message_key.view());
  }
  if (s.pending_pre_key) put_pre_key_header(w, *s.pending_pre_key);
}

// The bytes `put_state` writes for `s`, so that a record is written into
// one buffer of its whole size: a buffer that grows leaves copies of root
// and chain keys behind in freed memory.
static std::size_t state_size(const OstrelSession& s) {
  std::size_t n = 1 + 32 * 5 + (s.remote_ratchet ? 32 : 0) + 4 + 2;
  if (s.sending) n += 32 + 4;
  if (s.receiving) n += 32 + 4;
  n += s.skipped.size() * (32 + 4 + 32);
  if (s.pending_pre_key) n += 32 + 32 + 4 + 4 + 1 + (s.pending_pre_key->one_time_pre_key_id ? 4 : 0) +
                              s.pending_pre_key->kem_ciphertext.size();
  return n;
}

Ostrel<OstrelSession> read_state(Reader& r) {
  auto flags = need(r.u8());
  if (!flags) return std::unexpected(flags.error());
  if (*flags > kKnownFlags) return std::unexpected(OstrelError::malformed("unknown state flags"));
  auto local = need(r.array<32>());
  auto remote = local ? need(r.array<32>()) : local;
  auto base = remote ? need(r.array<32>()) : remote;
  auto root = base ? need(r.take(32)) : Ostrel<ByteView>(std::unexpected(kTruncated));
  auto ratchet = root ? need(r.take(32)) : root;
  if (!ratchet) return std::unexpected(kTruncated);
  OstrelSession s{{}, std::nullopt, std::nullopt, std::nullopt, *local, *remote, *base, Secret<32>(*root),
                  KeyPair::from_seed(*ratchet), 0, (*flags & kFlagInitiator) != 0, std::nullopt};
  if (*flags & kFlagRemote) {
    auto key = need(r.array<32>());
    if (!key) return std::unexpected(key.error());
    s.remote_ratchet = *key;
  }
  for (auto [bit, chain] : {std::pair{kFlagSending, &s.sending}, std::pair{kFlagReceiving, &s.receiving}}) {
    if (!(*flags & bit)) continue;
    auto key = need(r.take(32));
    if (!key) return std::unexpected(key.error());
    auto index = need(r.u32());
    if (!index) return std::unexpected(index.error());
    *chain = chain_of(*key, *index);
  }
  auto previous = need(r.u32());
  if (!previous) return std::unexpected(previous.error());
  s.previous_counter = *previous;
  auto count = need(r.u16());
  if (!count) return std::unexpected(count.error());
  if (*count > kMaxSkipped) return std::unexpected(OstrelError::malformed("too many skipped keys"));
  for (std::size_t i = 0; i < *count; ++i) {
    auto key = need(r.array<32>());
    if (!key) return std::unexpected(key.error());
    auto index = need(r.u32());
    if (!index) return std::unexpected(index.error());
    auto seed = need(r.take(32));
    if (!seed) return std::unexpected(seed.error());
    s.skipped.push_back(SkippedKey{*key, *index, Secret<32>(*seed)});
  }
  if (*flags & kFlagPending) {
    auto header = read_pre_key_header(r);
    if (!header) return std::unexpected(header.error());
    s.pending_pre_key = std::move(*header);
  }
  return s;
}

Ostrel<void> OstrelSessionRecord::initiate(const KeyPair& identity, const PqxdhBundle& bundle, RandomSource& random) {
  auto session = initiate_session(identity, bundle, random);
  if (!session) return std::unexpected(session.error());
  install(std::move(*session));
  return {};
}

Ostrel<Bytes> OstrelSessionRecord::encrypt(ByteView plaintext) {
  auto padded = pad(plaintext);
  if (!padded) return std::unexpected(padded.error());
  if (!current) return std::unexpected(OstrelError::of(OstrelErrorKind::NoSession));
  // The step advances the sending chain only when it succeeds.
  return encrypt_step(*current, padded->view());
}

Ostrel<Decrypted> OstrelSessionRecord::decrypt(const KeyPair& identity, ByteView message, const PreKeySource& pre_keys,
                                               RandomSource& random) {
  auto m = parse_message(message);
  if (!m) return std::unexpected(m.error());

  auto names_header = [&](const OstrelSession& s) {
    return s.remote_identity == m->pre_key->identity_key && s.base_key == m->pre_key->base_key;
  };
  bool known = false;
  if (m->pre_key) {
    known = (current && names_header(*current));
    for (const auto& s : archived) known = known || names_header(s);
  }
  if (m->pre_key && !known) {
    const PreKeyHeader& h = *m->pre_key;
    auto signed_key = pre_keys.signed_pre_key(h.signed_pre_key_id);
    if (!signed_key) return std::unexpected(OstrelError::with(OstrelErrorKind::UnknownSignedPreKey, h.signed_pre_key_id));
    auto pq = pre_keys.pq_pre_key(h.pq_pre_key_id);
    if (!pq) return std::unexpected(OstrelError::with(OstrelErrorKind::UnknownPqPreKey, h.pq_pre_key_id));
    std::optional<KeyPair> one_time;
    if (h.one_time_pre_key_id) {
      one_time = pre_keys.one_time_pre_key(*h.one_time_pre_key_id);
      if (!one_time) {
        return std::unexpected(OstrelError::with(OstrelErrorKind::UnknownOneTimePreKey, *h.one_time_pre_key_id));
      }
    }
    auto fresh = respond({identity, *signed_key, pq->key, one_time ? &*one_time : nullptr}, h);
    if (!fresh) return std::unexpected(fresh.error());
    auto step = try_decrypt(*fresh, *m, random);
    if (!step) return std::unexpected(step.error());
    install(std::move(step->session));
    return Decrypted{std::move(step->plaintext), h.one_time_pre_key_id,
                     pq->last_resort ? std::nullopt : std::optional(h.pq_pre_key_id), h.identity_key, true};
  }

  std::optional<OstrelError> first;
  if (current) {
    auto step = try_decrypt(*current, *m, random);
    if (step) {
      Key32 remote = step->session.remote_identity;
      current = std::move(step->session);
      return Decrypted{std::move(step->plaintext), std::nullopt, std::nullopt, remote, false};
    }
    if (step.error().kind == OstrelErrorKind::Duplicate) return std::unexpected(step.error());
    first = step.error();
  }
  for (auto it = archived.begin(); it != archived.end(); ++it) {
    auto step = try_decrypt(*it, *m, random);
    if (!step) {
      if (!first) first = step.error();
      continue;
    }
    archived.erase(it);
    Key32 remote = step->session.remote_identity;
    install(std::move(step->session));
    return Decrypted{std::move(step->plaintext), std::nullopt, std::nullopt, remote, false};
  }
  return std::unexpected(first.value_or(OstrelError::of(OstrelErrorKind::NoSession)));
}

void OstrelSessionRecord::install(OstrelSession session) {
  if (current) archived.push_front(std::move(*current));
  while (archived.size() > kMaxArchived) archived.pop_back();
  current = std::move(session);
}

SecretBytes OstrelSessionRecord::serialize() const {
  std::size_t size = kMagic.size() + 1 + 1 + (current ? state_size(*current) : 0);
  for (const auto& s : archived) size += state_size(s);
  Writer w(size);
  w.raw(view(kMagic));
  w.flag(current.has_value());
  if (current) put_state(w, *current);
  w.u8(static_cast<std::uint8_t>(archived.size()));
  for (const auto& s : archived) put_state(w, s);
  Bytes bytes = w.take();
  SecretBytes out(bytes);
  wipe(bytes);
  return out;
}

Ostrel<OstrelSessionRecord> OstrelSessionRecord::deserialize(ByteView bytes) {
  if (bytes.size() <= kMagic.size()) return std::unexpected(kTruncated);
  if (!std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) return std::unexpected(OstrelError::malformed("state magic"));
  Reader r(bytes.subspan(kMagic.size()));
  OstrelSessionRecord record;
  std::uint8_t flag = *r.u8();
  if (flag > 1) return std::unexpected(OstrelError::malformed("flag byte"));
  if (flag == 1) {
    auto s = read_state(r);
    if (!s) return std::unexpected(s.error());
    record.current = std::move(*s);
  }
  auto count = need(r.u8());
  if (!count) return std::unexpected(count.error());
  if (*count > kMaxArchived) return std::unexpected(OstrelError::malformed("too many archived states"));
  for (std::size_t i = 0; i < *count; ++i) {
    auto s = read_state(r);
    if (!s) return std::unexpected(s.error());
    record.archived.push_back(std::move(*s));
  }
  if (r.remaining() != 0) return std::unexpected(OstrelError::malformed("trailing bytes"));
  return record;
}

OstrelSessionRecord OstrelSessionRecord::clone() const {
  OstrelSessionRecord copy;
  if (current) copy.current = current->clone();
  for (const auto& s : archived) copy.archived.push_back(s.clone());
  return copy;
}

}  // namespace ostrel::msg
