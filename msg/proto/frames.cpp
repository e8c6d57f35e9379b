#include "msg/proto/frames.h"

namespace ostrel::msg {

namespace {

constexpr std::uint8_t kAckTag = 8;
constexpr std::uint8_t kFirstHighTag = 32;
constexpr std::size_t kLowTags = 12;
constexpr std::uint8_t kFirstResponseTag = 0x81;

#define OSTREL_TRY(var, expr)                               \
  auto var = (expr);                                        \
  if (!var) return std::unexpected(var.error())

Decoded<std::vector<Id16>> get_ids(Reader& reader, std::size_t limit, std::string_view label) {
  return reader.list<Id16>(limit, label, [](Reader& r) { return r.array<16>(); });
}

void put_ids(Writer& writer, const std::vector<Id16>& ids) {
  writer.count(ids.size());
  for (const auto& id : ids) writer.raw(id);
}

Bytes auth_message(std::string_view domain, const Key32& nonce, const DeviceAddress& device) {
  Writer writer;
  writer.str(domain);
  writer.raw(nonce);
  device.put(writer);
  return writer.take();
}

}  // namespace

std::string_view error_code_name(ErrorCode code) {
  switch (code) {
    case ErrorCode::BadRequest: return "BadRequest";
    case ErrorCode::Unauthorized: return "Unauthorized";
    case ErrorCode::Forbidden: return "Forbidden";
    case ErrorCode::NotFound: return "NotFound";
    case ErrorCode::Conflict: return "Conflict";
    case ErrorCode::TooLarge: return "TooLarge";
    case ErrorCode::RateLimited: return "RateLimited";
    case ErrorCode::Internal: return "Internal";
    case ErrorCode::Unavailable: return "Unavailable";
    case ErrorCode::QueueFull: return "QueueFull";
  }
  return "Internal";
}

std::uint8_t Request::tag() const {
  std::size_t index = body.index();
  return index < kLowTags ? static_cast<std::uint8_t>(index + 1)
                          : static_cast<std::uint8_t>(kFirstHighTag + (index - kLowTags));
}

void Request::put(Writer& w) const {
  w.u8(tag());
  if (tag() != kAckTag) w.u32(request_id);
  std::visit(
      [&](const auto& b) {
        using B = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<B, req::Register>) { b.list.put(w); w.str(b.token); }
        else if constexpr (std::is_same_v<B, req::Authenticate>) { b.device.put(w); w.raw(b.signature); }
        else if constexpr (std::is_same_v<B, req::PublishDeviceList>) { b.list.put(w); }
        else if constexpr (std::is_same_v<B, req::GetDeviceList>) { b.handle.put(w); }
        else if constexpr (std::is_same_v<B, req::UploadPreKeys>) { b.upload.put(w); }
        else if constexpr (std::is_same_v<B, req::GetPreKeyBundle>) { b.device.put(w); }
        else if constexpr (std::is_same_v<B, req::Send>) { b.envelope.put(w); }
        else if constexpr (std::is_same_v<B, req::Ack>) { put_ids(w, b.ids); }
        else if constexpr (std::is_same_v<B, req::ByteRecord>) { w.u8(b.kind); w.bytes(b.bytes); }
        else if constexpr (std::is_same_v<B, req::Bare>) {}
        else if constexpr (std::is_same_v<B, req::SetFilter>) { b.filter.put(w); }
        else if constexpr (std::is_same_v<B, req::Dismiss>) { put_ids(w, b.tags); }
        else if constexpr (std::is_same_v<B, req::SignedText>) { w.str(b.text); w.raw(b.signature); }
        else if constexpr (std::is_same_v<B, req::SignedEnvelopes>) { w.list(b.envelopes); w.raw(b.signature); }
        else if constexpr (std::is_same_v<B, req::HandleOnly>) { b.handle.put(w); }
        else { b.device.put(w); b.handle.put(w); }
      },
      body);
}

Decoded<Request> Request::get(Reader& r) {
  OSTREL_TRY(tag, r.u8());
  Request out{0, req::Bare{}};
  if (*tag != kAckTag && ((*tag >= 1 && *tag <= kLowTags) || (*tag >= kFirstHighTag && *tag <= kFirstHighTag + 3))) {
    OSTREL_TRY(id, r.u32());
    out.request_id = *id;
  }
  switch (*tag) {
    case 1: {
      OSTREL_TRY(list, DeviceList::get(r));
      OSTREL_TRY(token, r.str(kMaxToken, "token"));
      out.body = req::Register{std::move(*list), std::string(*token)};
      break;
    }
    case 2: {
      OSTREL_TRY(device, DeviceAddress::get(r));
      OSTREL_TRY(signature, r.array<64>());
      out.body = req::Authenticate{std::move(*device), *signature};
      break;
    }
    case 3: {
      OSTREL_TRY(list, DeviceList::get(r));
      out.body = req::PublishDeviceList{std::move(*list)};
      break;
    }
    case 4: {
      OSTREL_TRY(handle, Handle::get(r));
      out.body = req::GetDeviceList{std::move(*handle)};
      break;
    }
    case 5: {
      OSTREL_TRY(upload, PreKeyUpload::get(r));
      out.body = req::UploadPreKeys{std::move(*upload)};
      break;
    }
    case 6: {
      OSTREL_TRY(device, DeviceAddress::get(r));
      out.body = req::GetPreKeyBundle{std::move(*device)};
      break;
    }
    case 7: {
      OSTREL_TRY(envelope, Envelope::get(r));
      out.body = req::Send{std::move(*envelope)};
      break;
    }
    case 8: {
      OSTREL_TRY(ids, get_ids(r, kMaxAcks, "ack ids"));
      out.body = req::Ack{std::move(*ids)};
      break;
    }
    case 9: {
      OSTREL_TRY(kind, r.u8());
      OSTREL_TRY(bytes, r.bytes(kMaxRecord, "record"));
      out.body = req::ByteRecord{*kind, Bytes(bytes->begin(), bytes->end())};
      break;
    }
    case 10: out.body = req::Bare{}; break;
    case 11: {
      OSTREL_TRY(filter, ContactFilter::get(r));
      out.body = req::SetFilter{std::move(*filter)};
      break;
    }
    case 12: {
      OSTREL_TRY(tags, get_ids(r, ContactFilter::kMaxTags, "tags"));
      out.body = req::Dismiss{std::move(*tags)};
      break;
    }
    case 32: {
      OSTREL_TRY(text, r.str(Writer::kMaxStr, "text"));
      OSTREL_TRY(signature, r.array<64>());
      out.body = req::SignedText{std::string(*text), *signature};
      break;
    }
    case 33: {
      OSTREL_TRY(envelopes, r.list<Envelope>(kMaxBatch, "envelopes", [](Reader& x) { return Envelope::get(x); }));
      OSTREL_TRY(signature, r.array<64>());
      out.body = req::SignedEnvelopes{std::move(*envelopes), *signature};
      break;
    }
    case 34: {
      OSTREL_TRY(handle, Handle::get(r));
      out.body = req::HandleOnly{std::move(*handle)};
      break;
    }
    case 35: {
      OSTREL_TRY(device, DeviceAddress::get(r));
      OSTREL_TRY(handle, Handle::get(r));
      out.body = req::AddressAndHandle{std::move(*device), std::move(*handle)};
      break;
    }
    default: return std::unexpected(DecodeError::tag(*tag));
  }
  return out;
}

std::optional<std::uint32_t> Response::request_id() const {
  return std::visit(
      [](const auto& b) -> std::optional<std::uint32_t> {
        if constexpr (requires { b.request_id; }) return b.request_id;
        else return std::nullopt;
      },
      body);
}

void Response::put(Writer& w) const {
  w.u8(static_cast<std::uint8_t>(kFirstResponseTag + body.index()));
  std::visit(
      [&](const auto& b) {
        using B = std::decay_t<decltype(b)>;
        if constexpr (requires { b.request_id; }) w.u32(b.request_id);
        if constexpr (std::is_same_v<B, resp::Challenge>) { w.str(b.domain); w.raw(b.nonce); w.u64(b.value); }
        else if constexpr (std::is_same_v<B, resp::Error>) {
          w.u16(static_cast<std::uint16_t>(b.code));
          w.u32(b.retry_after_ms);
          w.str(b.detail);
        }
        else if constexpr (std::is_same_v<B, resp::DeviceList>) { b.list.put(w); }
        else if constexpr (std::is_same_v<B, resp::PreKeyBundle>) { b.bundle.put(w); }
        else if constexpr (std::is_same_v<B, resp::Sent>) { w.raw(b.id); w.u8(b.status); }
        else if constexpr (std::is_same_v<B, resp::Push>) { b.envelope.put(w); }
        else if constexpr (std::is_same_v<B, resp::PreKeyStatus>) {
          w.u32(b.one_time_left);
          w.u32(b.pq_one_time_left);
          w.flag(b.signed_current);
        }
        else if constexpr (std::is_same_v<B, resp::Results>) {
          w.count(b.results.size());
          for (auto s : b.results) w.u8(s);
        }
      },
      body);
}

namespace {

Decoded<SendStatus> get_status(Reader& r) {
  OSTREL_TRY(status, r.u8());
  if (*status < 1 || *status > kMaxSendStatus) return std::unexpected(DecodeError::tag(*status));
  return *status;
}

Decoded<ErrorCode> get_code(Reader& r) {
  OSTREL_TRY(code, r.u16());
  static constexpr std::uint16_t kLow[] = {400, 401, 403, 404, 409, 413, 429};
  static constexpr std::uint16_t kHigh[] = {500, 503, 507};
  auto listed = [&](const auto& table) {
    for (auto c : table) if (c == *code) return true;
    return false;
  };
  if (*code < 500 ? !listed(kLow) : !listed(kHigh)) return std::unexpected(DecodeError::invalid("error code"));
  return static_cast<ErrorCode>(*code);
}

}  // namespace

Decoded<Response> Response::get(Reader& r) {
  OSTREL_TRY(tag, r.u8());
  switch (*tag) {
    case 0x81: {
      OSTREL_TRY(domain, r.str(kMaxDomain, "domain"));
      OSTREL_TRY(nonce, r.array<32>());
      OSTREL_TRY(value, r.u64());
      return Response{resp::Challenge{std::string(*domain), *nonce, *value}};
    }
    case 0x87: {
      OSTREL_TRY(envelope, Envelope::get(r));
      return Response{resp::Push{std::move(*envelope)}};
    }
    case 0x88: {
      OSTREL_TRY(one_time, r.u32());
      OSTREL_TRY(pq, r.u32());
      OSTREL_TRY(current, r.flag());
      return Response{resp::PreKeyStatus{*one_time, *pq, *current}};
    }
    default: break;
  }
  if (*tag < 0x82 || *tag > 0x8A) return std::unexpected(DecodeError::tag(*tag));
  OSTREL_TRY(id, r.u32());
  switch (*tag) {
    case 0x82: return Response{resp::Ok{*id}};
    case 0x83: {
      OSTREL_TRY(code, get_code(r));
      OSTREL_TRY(retry, r.u32());
      OSTREL_TRY(detail, r.str(kMaxDetail, "detail"));
      return Response{resp::Error{*id, *code, *retry, std::string(*detail)}};
    }
    case 0x84: {
      OSTREL_TRY(list, DeviceList::get(r));
      return Response{resp::DeviceList{*id, std::move(*list)}};
    }
    case 0x85: {
      OSTREL_TRY(bundle, PreKeyBundle::get(r));
      return Response{resp::PreKeyBundle{*id, std::move(*bundle)}};
    }
    case 0x86: {
      OSTREL_TRY(envelope_id, r.array<16>());
      OSTREL_TRY(status, get_status(r));
      return Response{resp::Sent{*id, *envelope_id, *status}};
    }
    case 0x89: return Response{resp::Done{*id}};
    default: {
      OSTREL_TRY(results, r.list<SendStatus>(kMaxResults, "results", get_status));
      return Response{resp::Results{*id, std::move(*results)}};
    }
  }
}

Sig64 sign_client_auth(const SigningKey& device_key, std::string_view domain, const Key32& nonce,
                       const DeviceAddress& device) {
  return sig::sign(device_key, sig::kRelayAuth, auth_message(domain, nonce, device));
}

bool verify_client_auth(ByteView signing_key, std::string_view domain, const Key32& nonce, const DeviceAddress& device,
                        ByteView signature) {
  return sig::verify(signing_key, sig::kRelayAuth, auth_message(domain, nonce, device), signature);
}

}  // namespace ostrel::msg
