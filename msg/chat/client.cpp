#include "msg/chat/client.h"

#include <algorithm>

#include "msg/signal/pqxdh.h"

namespace ostrel::msg {

namespace {

constexpr std::string_view kUnexpected = "unexpected response";

template <typename R>
bool is(const Response& r) {
  return std::holds_alternative<R>(r.body);
}

}  // namespace

Chat<std::unique_ptr<Client>> Client::open(ClientConfig config, ChatStore& store, ClientSeams seams) {
  auto identity = store.load_identity();
  if (!identity) return std::unexpected(ChatError::of(ChatErrorKind::NoIdentity));
  return std::unique_ptr<Client>(new Client(std::move(config), store, std::move(seams), std::move(*identity)));
}

asio::awaitable<Chat<std::unique_ptr<Client>>> Client::create_account(ClientConfig config, ChatStore& store,
                                                                      Handle handle, std::string label,
                                                                      ClientSeams seams) {
  RandomSource& random = *seams.random;
  Bytes seed(32);
  random.fill(seed);
  SigningKey account_key = SigningKey::from_seed(seed);
  random.fill(seed);
  SigningKey device_key = SigningKey::from_seed(seed);
  random.fill(seed);
  KeyPair identity_pair = KeyPair::from_private(PrivateKey::from_seed(seed));
  wipe(seed);
  constexpr std::uint32_t kFirstDevice = 1;
  auto cert = DeviceCert::issue(account_key, handle, kFirstDevice, identity_pair.public_key, device_key.public_key(),
                                seams.now_ms(), 1, DeviceCert::fit_label(label));
  auto list = DeviceList::issue(account_key, handle, 1, seams.now_ms(), {cert});
  LocalIdentity identity{{handle, kFirstDevice}, account_key.clone(), account_key.public_key(), std::move(device_key),
                         std::move(identity_pair), cert};

  auto conn = co_await RelayConn::connect(config.relay_url, config.request_timeout, config.trust);
  if (!conn) co_return std::unexpected(conn.error());
  Request reg{0, req::Register{list, config.register_token}};
  auto registered = co_await (*conn)->request(std::move(reg));
  if (!registered) co_return std::unexpected(registered.error());
  if (!is<resp::Ok>(*registered)) co_return std::unexpected(relay_err(std::move(*registered)));

  auto [prekeys, upload] = PreKeyState::generate(identity.device_key, config.one_time_batch, config.pq_batch, random);
  store.save_identity(identity);
  if (auto saved = store.save_prekeys(prekeys); !saved) co_return std::unexpected(ChatError::storage(saved.error()));
  store.pin_list(list);
  std::unique_ptr<Client> client(new Client(std::move(config), store, std::move(seams), std::move(identity)));
  client->conn_ = std::move(*conn);
  client->list_checks_[handle.text()] = client->seams_.monotonic();
  auto authenticated = co_await client->authenticate();
  if (!authenticated) co_return std::unexpected(authenticated.error());
  auto uploaded = co_await client->upload(std::move(upload));
  if (!uploaded) co_return std::unexpected(uploaded.error());
  co_return client;
}

asio::awaitable<Chat<void>> Client::upload(PreKeyUpload upload) {
  if (!conn_) co_return std::unexpected(ChatError::of(ChatErrorKind::NotConnected));
  Request up{0, req::UploadPreKeys{std::move(upload)}};
  auto reply = co_await request(std::move(up));
  if (!reply) co_return std::unexpected(reply.error());
  if (!is<resp::Ok>(*reply)) co_return std::unexpected(relay_err(std::move(*reply)));
  co_return Chat<void>{};
}

Id16 Client::fresh_id() {
  Id16 id;
  seams_.random->fill(id);
  return id;
}

void Client::reject(const DeviceAddress& from, std::string_view reason) {
  events_.push_back(event::Rejected{from, std::string(reason)});
}

asio::awaitable<Chat<std::optional<Event>>> Client::next_event(std::chrono::milliseconds wait) {
  // Pushes that make no event (a repeat, a frame for another device) do not
  // end the wait: the frames behind them are handled within it.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    if (!events_.empty()) {
      Event out = std::move(events_.front());
      events_.pop_front();
      co_return std::optional<Event>(std::move(out));
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) co_return std::optional<Event>{};
    if (!conn_) co_return std::unexpected(ChatError::of(ChatErrorKind::NotConnected));
    auto push = co_await conn_->next_push(std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
    if (!push) {
      if (push.error() == RelayConn::PushEnd::Waited) co_return std::optional<Event>{};
      conn_.reset();
      co_return std::optional<Event>(event::Disconnected{});
    }
    auto handled = co_await on_push(std::move(*push));
    if (!handled) co_return std::unexpected(handled.error());
  }
}

asio::awaitable<Chat<Response>> Client::request(Request request) {
  if (!conn_) co_return std::unexpected(ChatError::of(ChatErrorKind::NotConnected));
  co_return co_await conn_->request(std::move(request));
}

// --- authentication -------------------------------------------------------

asio::awaitable<Chat<void>> Client::reconnect() {
  auto conn = co_await RelayConn::connect(config_.relay_url, config_.request_timeout, config_.trust);
  if (!conn) co_return std::unexpected(conn.error());
  conn_ = std::move(*conn);
  co_return co_await authenticate();
}

asio::awaitable<Chat<void>> Client::authenticate() {
  DeviceAddress address = identity_.address;
  SigningKey key = identity_.device_key.clone();  // wiped when it goes out of scope
  if (!conn_) co_return std::unexpected(ChatError::of(ChatErrorKind::NotConnected));
  Sig64 answer = sign_client_auth(key, conn_->challenge_domain(), conn_->challenge_nonce(), address);
  Request auth{0, req::Authenticate{address, answer}};
  auto reply = co_await request(std::move(auth));
  if (!reply) co_return std::unexpected(reply.error());
  if (!is<resp::Ok>(*reply)) co_return std::unexpected(relay_err(std::move(*reply)));
  co_return co_await push_filter();
}

// --- device lists and contacts --------------------------------------------

asio::awaitable<Chat<DeviceList>> Client::device_list(const Handle& handle, bool force) {
  auto pinned = store_.pinned_list(handle);
  if (!force && pinned) {
    auto it = list_checks_.find(handle.text());
    if (it != list_checks_.end() && seams_.monotonic() - it->second < config_.list_check_interval) co_return *pinned;
  }
  if (!conn_) co_return std::unexpected(ChatError::of(ChatErrorKind::NotConnected));
  Request get{0, req::GetDeviceList{handle}};
  auto reply = co_await request(std::move(get));
  if (!reply) co_return std::unexpected(reply.error());
  if (auto* list = std::get_if<resp::DeviceList>(&reply->body); list && list->list.handle == handle) {
    co_return verify_and_pin(std::move(list->list));
  }
  if (auto* error = std::get_if<resp::Error>(&reply->body); error && error->code == ErrorCode::Unavailable && pinned) {
    co_return *pinned;
  }
  co_return std::unexpected(relay_err(std::move(*reply)));
}

Chat<DeviceList> Client::verify_and_pin(DeviceList list) {
  if (!list.verify()) return std::unexpected(ChatError::of(ChatErrorKind::UntrustedDeviceList));
  auto pinned = store_.pinned_list(list.handle);
  if (pinned && pinned->account_key != list.account_key) {
    return std::unexpected(ChatError::about(ChatErrorKind::IdentityChanged, list.handle));
  }
  if (pinned && list.version < pinned->version) return std::unexpected(ChatError::of(ChatErrorKind::UntrustedDeviceList));
  store_.pin_list(list);
  list_checks_[list.handle.text()] = seams_.monotonic();
  return list;
}

std::optional<Key32> Client::account_key(const Handle& handle) {
  if (own(handle)) return identity_.account_public;
  if (auto pinned = store_.pinned_list(handle)) return pinned->account_key;
  return std::nullopt;
}

std::uint8_t Client::contact_state(const Handle& handle) {
  auto record = store_.contact(handle);
  return record ? static_cast<std::uint8_t>(record->state) : kNoRecord;
}

void Client::set_state(const Handle& handle, ContactState state, bool reported) {
  auto old = store_.contact(handle);
  store_.save_contact(ContactRecord{handle, state, reported || (old && old->reported), seams_.now_ms()});
}

std::vector<HeldMessage> Client::apply_local(const Handle& handle, ContactDecision decision, bool reported) {
  auto state = contact_state(handle);
  switch (decision) {
    case ContactDecision::Accept:
      set_state(handle, ContactState::Accepted, false);
      return store_.take_held_messages(handle);
    case ContactDecision::Block:
      set_state(handle, ContactState::Blocked, reported);
      store_.take_held_messages(handle);
      forget_awaiting(handle);
      return {};
    case ContactDecision::Unblock:
      if (state == static_cast<std::uint8_t>(ContactState::Blocked)) store_.delete_contact(handle);
      return {};
    case ContactDecision::DeleteRequest:
      if (state == static_cast<std::uint8_t>(ContactState::Request)) store_.delete_contact(handle);
      store_.take_held_messages(handle);
      forget_awaiting(handle);
      return {};
  }
  return {};
}

asio::awaitable<void> Client::sync_contact(const Handle& handle, ContactDecision decision) {
  auto own_list = co_await device_list(identity_.address.handle, false);
  if (!own_list) co_return;
  for (const auto& cert : own_list->devices) {
    if (cert.kind != DeviceKind::Device || cert.device_id == identity_.address.device_id) continue;
    Content content{fresh_id(), seams_.now_ms(), ContactSyncContent{handle, decision}};
    auto sealed = co_await seal_for(cert, content);
    if (!sealed) continue;
    co_await send_envelope(sealed->envelope);
  }
}

// --- filter, transmission, acknowledgement --------------------------------

ContactSettings Client::settings() {
  if (auto stored = store_.load_contact_settings()) return *stored;
  ContactSettings fresh;
  system_random().fill(fresh.filter_key);
  store_.save_contact_settings(fresh);
  return fresh;
}

Chat<ContactFilter> Client::build_filter() {
  auto s = settings();
  s.filter_version = std::max(s.filter_version + 1, seams_.now_ms());
  store_.save_contact_settings(s);
  std::vector<FilterContact> contacts;
  for (auto& record : store_.contacts()) contacts.push_back({record.handle, record.state});
  auto filter = ContactFilter::build(s.filter_version, s.mode == 1, s.filter_key, contacts);
  if (!filter) return std::unexpected(ChatError::of(ChatErrorKind::TooManyContacts));
  return std::move(*filter);
}

asio::awaitable<Chat<void>> Client::push_filter() {
  if (!config_.contact_policy) co_return Chat<void>{};
  auto filter = build_filter();
  if (!filter) co_return std::unexpected(filter.error());
  if (!conn_) co_return std::unexpected(ChatError::of(ChatErrorKind::NotConnected));
  Request set{0, req::SetFilter{std::move(*filter)}};
  auto reply = co_await request(std::move(set));
  if (!reply) co_return std::unexpected(reply.error());
  if (!is<resp::Ok>(*reply)) co_return std::unexpected(relay_err(std::move(*reply)));
  co_return Chat<void>{};
}

asio::awaitable<Chat<void>> Client::push_filter_if_connected() {
  if (!conn_) co_return Chat<void>{};
  co_return co_await push_filter();
}

asio::awaitable<void> Client::transmit(OutgoingMessage& message) {
  for (auto& copy : message.copies) {
    if (std::holds_alternative<Sent>(copy.state) || std::holds_alternative<Delivered>(copy.state)) continue;
    if (copy.envelope.empty()) continue;
    Bytes envelope = copy.envelope;
    copy.state = co_await send_envelope(envelope);
    store_.save_outgoing(message);
  }
}

asio::awaitable<void> Client::ack(const Id16& envelope_id) {
  if (!conn_) co_return;
  Request ack_request{0, req::Ack{{envelope_id}}};
  co_await conn_->send_raw(ack_request);
}

// --- sealing and sending --------------------------------------------------

asio::awaitable<Chat<Client::Sealed>> Client::seal_for(const DeviceCert& target, const Content& content) {
  DeviceAddress to{target.handle, target.device_id};
  auto stored = store_.load_session(to);
  bool usable = stored && stored->current && stored->current->remote_identity == target.identity_key &&
                stored->current->sending;
  OstrelSessionRecord record;
  if (usable) {
    record = std::move(*stored);
  } else {
    if (!conn_) co_return std::unexpected(ChatError::of(ChatErrorKind::NotConnected));
    Request get{0, req::GetPreKeyBundle{to}};
    auto reply = co_await request(std::move(get));
    if (!reply) co_return std::unexpected(reply.error());
    auto* bundle = std::get_if<resp::PreKeyBundle>(&reply->body);
    if (!bundle || bundle->bundle.device != to) {
      if (is<resp::Error>(*reply)) co_return std::unexpected(relay_err(std::move(*reply)));
      co_return std::unexpected(ChatError::protocol(std::string(kUnexpected)));
    }
    if (stored && stored->current && stored->current->remote_identity == target.identity_key) record = std::move(*stored);
    auto started = record.initiate(identity_.identity, to_pqxdh(bundle->bundle, target), *seams_.random);
    if (!started) co_return std::unexpected(ChatError::crypto(started.error()));
  }
  Bytes plain = to_bytes(content);
  auto ciphertext = record.encrypt(plain);
  wipe(plain);
  if (!ciphertext) co_return std::unexpected(ChatError::crypto(ciphertext.error()));
  // An envelope whose advanced session did not reach the store must not go
  // out: the next seal would load the older record and use the same message
  // key and nonce again.
  if (auto saved = store_.save_session(to, record); !saved) co_return std::unexpected(ChatError::storage(saved.error()));
  Id16 envelope_id = fresh_id();
  auto envelope = Envelope::seal(identity_.device_key, envelope_id, identity_.address, to, seams_.now_ms(),
                                 std::move(*ciphertext));
  co_return Sealed{envelope_id, to_bytes(envelope)};
}

asio::awaitable<DeliveryState> Client::send_envelope(const Bytes& bytes) {
  auto envelope = from_bytes<Envelope>(bytes);
  if (!envelope) co_return Failed{"corrupt envelope"};
  if (!conn_) co_return Queued{};
  Request send{0, req::Send{std::move(*envelope)}};
  auto reply = co_await conn_->request(std::move(send));
  if (!reply) {
    if (reply.error().kind != ChatErrorKind::Timeout) conn_.reset();
    co_return Unknown{};
  }
  if (auto* sent = std::get_if<resp::Sent>(&reply->body)) {
    if (status_sent(sent->status)) co_return Sent{};
    co_return Unknown{};
  }
  if (auto* error = std::get_if<resp::Error>(&reply->body)) {
    co_return Failed{std::string(error_code_name(error->code)) + ": " + error->detail};
  }
  co_return Unknown{};
}

asio::awaitable<Chat<void>> Client::add_copy(OutgoingMessage& message, const DeviceCert& cert, bool own_device,
                                              Content::Body body) {
  Content content{message.id, message.at, std::move(body)};
  OutgoingCopy copy{{cert.handle, cert.device_id}, own_device, {}, {}, Queued{}};
  auto sealed = co_await seal_for(cert, content);
  if (sealed) {
    copy.envelope_id = sealed->envelope_id;
    copy.envelope = std::move(sealed->envelope);
  } else if (sealed.error().kind == ChatErrorKind::Storage) {
    co_return std::unexpected(sealed.error());
  } else {
    copy.state = Failed{to_string(sealed.error())};
  }
  message.copies.push_back(std::move(copy));
  co_return Chat<void>{};
}

asio::awaitable<Chat<OutgoingMessage>> Client::send_text(const Handle& to, std::string text) {
  if (text.size() > kMaxTextBytes) co_return std::unexpected(ChatError::crypto(OstrelError::malformed("text too long")));
  if (config_.contact_policy && !own(to)) {
    auto state = contact_state(to);
    if (state == static_cast<std::uint8_t>(ContactState::Request)) {
      co_return std::unexpected(ChatError::about(ChatErrorKind::PendingRequest, to));
    }
    if (state == static_cast<std::uint8_t>(ContactState::Blocked)) {
      co_return std::unexpected(ChatError::about(ChatErrorKind::Blocked, to));
    }
    if (state == kNoRecord) {
      set_state(to, ContactState::Accepted, false);
      auto pushed = co_await push_filter_if_connected();
      if (!pushed) co_return std::unexpected(pushed.error());
    }
  }
  auto theirs = co_await device_list(to, false);
  if (!theirs) co_return std::unexpected(theirs.error());
  std::optional<DeviceList> mine;
  if (!own(to)) {
    auto own_list = co_await device_list(identity_.address.handle, false);
    if (own_list) mine = std::move(*own_list);
  }
  OutgoingMessage message{fresh_id(), to, seams_.now_ms(), {}};
  for (const auto& cert : theirs->devices) {
    if (cert.kind != DeviceKind::Device) continue;
    if (own(to) && cert.device_id == identity_.address.device_id) continue;
    Content::Body body = TextContent{text};  // named: see the coroutine note in desktop/app/runtime.h
    auto added = co_await add_copy(message, cert, own(to), std::move(body));
    if (!added) co_return std::unexpected(added.error());
  }
  if (mine) {
    for (const auto& cert : mine->devices) {
      if (cert.kind != DeviceKind::Device || cert.device_id == identity_.address.device_id) continue;
      Content::Body body = SentSyncContent{to, text};
      auto added = co_await add_copy(message, cert, true, std::move(body));
      if (!added) co_return std::unexpected(added.error());
    }
  }
  if (message.copies.empty()) co_return std::unexpected(ChatError::of(ChatErrorKind::NoDevices));
  store_.save_outgoing(message);
  co_await transmit(message);
  co_return message;
}

asio::awaitable<Chat<Id16>> Client::send_agent_payload(const Handle& to, std::uint8_t schema, Bytes payload) {
  if (schema == 0 || payload.size() > kMaxAgentPayload) {
    co_return std::unexpected(ChatError::crypto(OstrelError::malformed("agent payload")));
  }
  if (own(to)) co_return std::unexpected(ChatError::about(ChatErrorKind::NotAContact, to));
  if (config_.contact_policy) {
    auto state = contact_state(to);
    if (state == static_cast<std::uint8_t>(ContactState::Blocked)) {
      co_return std::unexpected(ChatError::about(ChatErrorKind::Blocked, to));
    }
    if (state != static_cast<std::uint8_t>(ContactState::Accepted)) {
      co_return std::unexpected(ChatError::about(ChatErrorKind::NotAContact, to));
    }
  }
  OutgoingMessage message{fresh_id(), to, seams_.now_ms(), {}};
  auto theirs = co_await device_list(to, false);
  if (!theirs) co_return std::unexpected(theirs.error());
  for (const auto& cert : theirs->devices) {
    if (cert.kind != DeviceKind::Device) continue;
    Content::Body body = AgentContent{schema, payload};
    auto added = co_await add_copy(message, cert, false, std::move(body));
    if (!added) co_return std::unexpected(added.error());
  }
  if (message.copies.empty()) co_return std::unexpected(ChatError::of(ChatErrorKind::NoDevices));
  store_.save_outgoing(message);
  co_await transmit(message);
  co_return message.id;
}

asio::awaitable<Chat<void>> Client::resend_uncertain(const Id16& id) {
  auto message = store_.load_outgoing(id);
  if (!message) co_return std::unexpected(ChatError::of(ChatErrorKind::UnknownMessage));
  co_await transmit(*message);
  co_return Chat<void>{};
}

// --- receiving ------------------------------------------------------------

asio::awaitable<Chat<void>> Client::on_push(Response frame) {
  if (auto* push = std::get_if<resp::Push>(&frame.body)) {
    auto handled = co_await on_envelope(push->envelope);
    if (!handled) co_return std::unexpected(handled.error());
    co_return Chat<void>{};
  }
  if (auto* status = std::get_if<resp::PreKeyStatus>(&frame.body)) co_return co_await top_up(*status);
  co_return Chat<void>{};
}

asio::awaitable<Chat<void>> Client::top_up(const resp::PreKeyStatus& status) {
  bool low_one_time = status.one_time_left <= config_.low_water;
  bool low_pq = status.pq_one_time_left <= config_.low_water;
  if (!low_one_time && !low_pq && status.signed_current) co_return Chat<void>{};
  auto state = store_.load_prekeys();
  if (!state) co_return std::unexpected(ChatError::of(ChatErrorKind::NoIdentity));
  std::uint32_t one_time = low_one_time ? config_.one_time_batch : 0;
  std::uint32_t pq = low_pq ? config_.pq_batch : 0;
  auto upload = state->generate_one_time(identity_.device_key, one_time, pq, *seams_.random);
  // Keep each list within what the stored form reads back (4,096 keys):
  // the oldest keys go first.
  while (state->one_time.size() > kMaxPreKeys) state->one_time.erase(state->one_time.begin());
  while (state->pq_one_time.size() > kMaxPreKeys) state->pq_one_time.erase(state->pq_one_time.begin());
  if (!status.signed_current) {
    const auto& spk = state->signed_key;
    upload.signed_pre_key =
        SignedPreKey{spk.id, spk.key.public_key, sign_signed_pre_key(identity_.device_key, spk.id, spk.key.public_key)};
    const Bytes& pq_public = state->pq.key.public_key();
    upload.last_resort =
        PqPreKey{state->pq.id, true, pq_public, sign_pq_pre_key(identity_.device_key, state->pq.id, true, pq_public)};
  }
  // Keys whose private halves are not stored must not be offered.
  if (auto saved = store_.save_prekeys(*state); !saved) co_return std::unexpected(ChatError::storage(saved.error()));
  Request up{0, req::UploadPreKeys{std::move(upload)}};
  auto reply = co_await request(std::move(up));
  if (!reply) co_return std::unexpected(reply.error());
  if (!is<resp::Ok>(*reply)) co_return std::unexpected(relay_err(std::move(*reply)));
  events_.push_back(event::PreKeysUploaded{one_time, pq});
  co_return Chat<void>{};
}

asio::awaitable<Chat<Client::Handled>> Client::on_envelope(const Envelope& envelope) {
  const Id16 id = envelope.id;
  const DeviceAddress from = envelope.from;
  if (envelope.to != identity_.address) {
    co_await ack(id);
    co_return Handled::Done;
  }
  auto finish = [&]() -> asio::awaitable<void> {
    store_.mark_seen(id);
    co_await ack(id);
  };
  if (store_.is_seen(id)) {
    co_await ack(id);
    co_return Handled::Done;
  }
  if (config_.contact_policy && !own(from.handle)) {
    auto state = contact_state(from.handle);
    if (state == static_cast<std::uint8_t>(ContactState::Blocked)) {
      co_await finish();
      co_return Handled::Done;
    }
    if (state != static_cast<std::uint8_t>(ContactState::Accepted)) {
      auto s = store_.load_contact_settings();
      if (s && s->mode == 1) {
        co_await finish();
        co_return Handled::Done;
      }
    }
  }
  // The sender's certificate in the list the relay has now.
  auto fetch_cert = [&]() -> asio::awaitable<Chat<std::optional<DeviceCert>>> {
    auto fetched = co_await device_list(from.handle, true);
    if (!fetched) co_return std::unexpected(fetched.error());
    const auto* c = fetched->device(from.device_id);
    co_return c ? std::optional<DeviceCert>(*c) : std::nullopt;
  };
  // A new account key under the handle: the envelope waits, unacknowledged,
  // until the owner has taken note of the change (or the relay brings it
  // again), so what the sender wrote first is not lost.
  auto fetch_failed = [&](const ChatError& failure) -> asio::awaitable<Chat<Handled>> {
    if (failure.kind != ChatErrorKind::IdentityChanged) co_return std::unexpected(failure);
    events_.push_back(event::IdentityChanged{from.handle});
    auto kept = keep_for_identity(envelope);
    if (!kept) co_return std::unexpected(kept.error());
    if (*kept) co_return Handled::KeptForIdentity;
    co_await finish();
    co_return Handled::Done;
  };
  // The sender's certificate: from the pinned list, else a fresh fetch.
  std::optional<DeviceCert> cert;
  bool pinned_cert = false;
  if (auto pinned = store_.pinned_list(from.handle)) {
    if (const auto* c = pinned->device(from.device_id)) {
      cert = *c;
      pinned_cert = true;
    }
  }
  if (!cert) {
    auto fetched = co_await fetch_cert();
    if (!fetched) co_return co_await fetch_failed(fetched.error());
    cert = std::move(*fetched);
  }
  if (!cert || cert->kind == DeviceKind::Agent) {
    reject(from, "unknown sender device");
    co_await finish();
    co_return Handled::Done;
  }
  if (!envelope.verify(cert->signing_key) && pinned_cert) {
    // The pinned certificate may be older than the sender's device: the
    // relay's list is asked once (a new account key shows there).
    auto fetched = co_await fetch_cert();
    if (!fetched) co_return co_await fetch_failed(fetched.error());
    if (*fetched && (*fetched)->kind != DeviceKind::Agent) cert = std::move(*fetched);
  }
  if (!envelope.verify(cert->signing_key)) {
    reject(from, "bad envelope signature");
    co_await finish();
    co_return Handled::Done;
  }
  auto record = store_.load_session(from).value_or(OstrelSessionRecord{});
  auto prekeys = store_.load_prekeys();
  if (!prekeys) co_return std::unexpected(ChatError::of(ChatErrorKind::NoIdentity));
  auto decrypted = record.decrypt(identity_.identity, envelope.payload, *prekeys, *seams_.random);
  if (!decrypted) {
    if (decrypted.error().kind != OstrelErrorKind::Duplicate) reject(from, "decrypt: " + to_string(decrypted.error()));
    co_await finish();
    co_return Handled::Done;
  }
  if (decrypted->remote_identity != cert->identity_key) {
    reject(from, "identity key does not match the device certificate");
    co_await finish();
    co_return Handled::Done;
  }
  auto content = from_bytes<Content>(decrypted->plaintext.view());
  if (!content) {
    reject(from, "malformed content");
    co_await finish();
    co_return Handled::Done;
  }
  // Unstored, the envelope stays unacknowledged: the relay brings it again
  // once the store takes writes, instead of the session and the used
  // pre-keys going back to what they were before it.
  if (auto saved = store_.save_session(from, record); !saved) co_return std::unexpected(ChatError::storage(saved.error()));
  if (decrypted->one_time_pre_key || decrypted->pq_one_time_pre_key) {
    prekeys->consume(decrypted->one_time_pre_key, decrypted->pq_one_time_pre_key);
    if (auto saved = store_.save_prekeys(*prekeys); !saved) co_return std::unexpected(ChatError::storage(saved.error()));
  }
  co_await finish();
  co_await dispatch(from, *cert, std::move(*content));
  co_return Handled::Done;
}

Chat<bool> Client::keep_for_identity(const Envelope& envelope) {
  auto kept = store_.awaiting_identity();
  bool known = std::ranges::any_of(kept, [&](const Envelope& e) { return e.id == envelope.id; });
  if (!known && kept.size() >= kMaxAwaitingIdentity) return false;
  if (auto saved = store_.keep_awaiting(envelope); !saved) return std::unexpected(ChatError::storage(saved.error()));
  return true;
}

std::vector<Handle> Client::awaiting_senders() {
  std::vector<Handle> out;
  for (const auto& kept : store_.awaiting_identity()) {
    if (std::ranges::find(out, kept.from.handle) == out.end()) out.push_back(kept.from.handle);
  }
  return out;
}

asio::awaitable<Chat<void>> Client::retry_after_identity(const Handle& handle) {
  Chat<void> outcome;
  for (auto& kept : store_.awaiting_identity()) {
    if (kept.from.handle != handle) continue;
    // Handled (or kept again under a still newer key) it leaves the store;
    // a failure of this device, such as no connection, keeps it for the
    // next try.
    Id16 id = kept.id;
    auto handled = co_await on_envelope(kept);
    if (!handled) {
      if (outcome) outcome = std::unexpected(handled.error());
      continue;
    }
    if (*handled != Handled::KeptForIdentity) store_.drop_awaiting(id);
  }
  co_return outcome;
}

void Client::forget_awaiting(const Handle& handle) {
  for (const auto& kept : store_.awaiting_identity()) {
    if (kept.from.handle == handle) store_.drop_awaiting(kept.id);
  }
}

asio::awaitable<void> Client::dispatch(const DeviceAddress& from, const DeviceCert& cert, Content content) {
  bool own_sender = own(from.handle);
  bool accepted = !config_.contact_policy || own_sender ||
                  contact_state(from.handle) == static_cast<std::uint8_t>(ContactState::Accepted);
  if (auto* text = std::get_if<TextContent>(&content.body)) {
    if (accepted) {
      events_.push_back(event::Message{from, content.message_id, text->text, content.sent_ms});
      if (!own_sender && config_.delivery_receipts) co_await send_receipt(cert, content.message_id);
      co_return;
    }
    bool first = !store_.contact(from.handle).has_value();
    if (first) set_state(from.handle, ContactState::Request, false);
    auto preview = limited_preview(text->text, kRequestPreview);
    if (store_.hold_message(HeldMessage{from, content.message_id, text->text, content.sent_ms})) {
      events_.push_back(event::MessageRequest{from, content.message_id, preview, content.sent_ms, first});
    }
  } else if (auto* sync = std::get_if<SentSyncContent>(&content.body)) {
    if (!own_sender) co_return reject(from, "sync message from another account");
    if (config_.contact_policy && !own(sync->recipient)) {
      auto state = contact_state(sync->recipient);
      if (state == static_cast<std::uint8_t>(ContactState::Request) || state == kNoRecord) {
        co_await apply_synced(sync->recipient, ContactDecision::Accept);
      }
    }
    events_.push_back(event::SyncedSent{from.device_id, content.message_id, sync->recipient, sync->text});
  } else if (auto* receipt = std::get_if<ReceiptContent>(&content.body)) {
    for (const auto& id : receipt->ids) {
      auto message = store_.load_outgoing(id);
      if (!message) continue;
      if (receipt->kind == ReceiptKind::Delivered) {
        bool changed = false;
        for (auto& copy : message->copies) {
          if (copy.to == from && !std::holds_alternative<Delivered>(copy.state)) {
            copy.state = Delivered{};
            changed = true;
          }
        }
        if (changed) store_.save_outgoing(*message);
      }
      events_.push_back(event::Receipt{receipt->kind, id, from});
    }
  } else if (auto* contact = std::get_if<ContactSyncContent>(&content.body)) {
    if (!own_sender) co_return reject(from, "contact sync from another account");
    if (config_.contact_policy && !own(contact->contact)) co_await apply_synced(contact->contact, contact->decision);
  } else if (auto* agent = std::get_if<AgentContent>(&content.body)) {
    if (own_sender) co_return reject(from, "agent body from our own account");
    if (!accepted) co_return;
    events_.push_back(event::AgentContent{from, content.message_id, agent->schema, agent->payload, content.sent_ms});
  }
}

asio::awaitable<void> Client::send_receipt(const DeviceCert& cert, const Id16& message_id) {
  Content receipt{fresh_id(), seams_.now_ms(), ReceiptContent{ReceiptKind::Delivered, {message_id}}};
  auto sealed = co_await seal_for(cert, receipt);
  if (!sealed) co_return;
  co_await send_envelope(sealed->envelope);
}

asio::awaitable<void> Client::send_receipts(const std::vector<HeldMessage>& released) {
  std::map<DeviceAddress, std::vector<Id16>> by_device;
  for (const auto& held : released) by_device[held.from].push_back(held.id);
  for (const auto& [device, ids] : by_device) {
    std::optional<DeviceCert> cert;
    if (auto pinned = store_.pinned_list(device.handle)) {
      if (const auto* c = pinned->device(device.device_id)) cert = *c;
    }
    if (!cert) {
      auto fetched = co_await device_list(device.handle, false);
      if (!fetched) continue;
      if (const auto* c = fetched->device(device.device_id)) cert = *c;
    }
    if (!cert) continue;
    Content receipt{fresh_id(), seams_.now_ms(), ReceiptContent{ReceiptKind::Delivered, ids}};
    auto sealed = co_await seal_for(*cert, receipt);
    if (!sealed) continue;
    co_await send_envelope(sealed->envelope);
  }
}

asio::awaitable<Chat<void>> Client::dismiss(const Handle& sender) {
  auto s = settings();
  Request request_body{0, req::Dismiss{{sender_tag(s.filter_key, sender)}}};
  auto reply = co_await request(std::move(request_body));
  if (!reply) co_return std::unexpected(reply.error());
  if (!is<resp::Ok>(*reply)) co_return std::unexpected(relay_err(std::move(*reply)));
  co_return Chat<void>{};
}

asio::awaitable<void> Client::apply_synced(const Handle& handle, ContactDecision decision) {
  auto released = apply_local(handle, decision, false);
  if (conn_) co_await push_filter();
  if (decision == ContactDecision::DeleteRequest && config_.contact_policy && conn_) {
    auto s = settings();
    Request dismiss{0, req::Dismiss{{sender_tag(s.filter_key, handle)}}};
    co_await request(std::move(dismiss));
  }
  for (auto& held : released) {
    events_.push_back(event::Message{held.from, held.id, std::move(held.text), held.sent_at});
  }
  events_.push_back(event::ContactChanged{handle, contact_state(handle)});
}

}  // namespace ostrel::msg
