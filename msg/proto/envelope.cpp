#include "msg/proto/envelope.h"

namespace ostrel::msg {

namespace {
constexpr std::uint8_t kVersion = 1;
}

Envelope Envelope::seal(const SigningKey& key, const Id16& id, DeviceAddress from, DeviceAddress to,
                        std::uint64_t sent_ms, Bytes payload) {
  Envelope envelope{id, std::move(from), std::move(to), sent_ms, std::move(payload), {}};
  Writer unsigned_part(envelope.payload.size() + 128);
  envelope.put_unsigned(unsigned_part);
  envelope.signature = sig::sign(key, sig::kEnvelope, unsigned_part.data());
  return envelope;
}

bool Envelope::verify(ByteView signing_key) const {
  Writer unsigned_part(payload.size() + 128);
  put_unsigned(unsigned_part);
  return sig::verify(signing_key, sig::kEnvelope, unsigned_part.data(), signature);
}

void Envelope::put_unsigned(Writer& writer) const {
  writer.u8(kVersion);
  writer.raw(id);
  from.put(writer);
  to.put(writer);
  writer.u64(sent_ms);
  writer.bytes(payload);
}

void Envelope::put(Writer& writer) const {
  put_unsigned(writer);
  writer.raw(signature);
}

Decoded<Envelope> Envelope::get(Reader& reader) {
  auto version = reader.u8();
  if (!version) return std::unexpected(version.error());
  if (*version != kVersion) return std::unexpected(DecodeError::version(*version));
  auto id = reader.array<16>();
  if (!id) return std::unexpected(id.error());
  auto from = DeviceAddress::get(reader);
  if (!from) return std::unexpected(from.error());
  auto to = DeviceAddress::get(reader);
  if (!to) return std::unexpected(to.error());
  auto sent = reader.u64();
  if (!sent) return std::unexpected(sent.error());
  auto payload = reader.bytes(kMaxPayload, "payload");
  if (!payload) return std::unexpected(payload.error());
  auto signature = reader.array<64>();
  if (!signature) return std::unexpected(signature.error());
  return Envelope{*id, std::move(*from), std::move(*to), *sent, Bytes(payload->begin(), payload->end()), *signature};
}

namespace {

Decoded<std::string> text_field(Reader& reader) {
  auto text = reader.str(Content::kMaxText, "text");
  if (!text) return std::unexpected(text.error());
  return std::string(*text);
}

Decoded<Content::Body> get_body(Reader& reader, std::uint8_t kind) {
  switch (kind) {
    case 1: {
      auto text = text_field(reader);
      if (!text) return std::unexpected(text.error());
      return TextContent{std::move(*text)};
    }
    case 2: {
      auto recipient = Handle::get(reader);
      if (!recipient) return std::unexpected(recipient.error());
      auto text = text_field(reader);
      if (!text) return std::unexpected(text.error());
      return SentSyncContent{std::move(*recipient), std::move(*text)};
    }
    case 3: {
      auto receipt = reader.u8();
      if (!receipt) return std::unexpected(receipt.error());
      if (*receipt != 1 && *receipt != 2) return std::unexpected(DecodeError::tag(*receipt));
      auto ids = reader.list<Id16>(Content::kMaxReceiptIds, "receipt ids", [](Reader& r) { return r.array<16>(); });
      if (!ids) return std::unexpected(ids.error());
      return ReceiptContent{static_cast<ReceiptKind>(*receipt - 1), std::move(*ids)};
    }
    case 4: {
      auto contact = Handle::get(reader);
      if (!contact) return std::unexpected(contact.error());
      auto decision = reader.u8();
      if (!decision) return std::unexpected(decision.error());
      if (*decision < 1 || *decision > 4) return std::unexpected(DecodeError::tag(*decision));
      return ContactSyncContent{std::move(*contact), static_cast<ContactDecision>(*decision - 1)};
    }
    case 5: {
      auto schema = reader.u8();
      if (!schema) return std::unexpected(schema.error());
      if (*schema == 0) return std::unexpected(DecodeError::invalid("agent schema"));
      auto payload = reader.bytes(Content::kMaxAgentPayload, "agent payload");
      if (!payload) return std::unexpected(payload.error());
      return AgentContent{*schema, Bytes(payload->begin(), payload->end())};
    }
    default: return std::unexpected(DecodeError::tag(kind));
  }
}

}  // namespace

Decoded<Content> Content::get(Reader& reader) {
  auto version = reader.u8();
  if (!version) return std::unexpected(version.error());
  if (*version != kVersion) return std::unexpected(DecodeError::version(*version));
  auto id = reader.array<16>();
  if (!id) return std::unexpected(id.error());
  auto sent = reader.u64();
  if (!sent) return std::unexpected(sent.error());
  auto kind = reader.u8();
  if (!kind) return std::unexpected(kind.error());
  auto body = get_body(reader, *kind);
  if (!body) return std::unexpected(body.error());
  return Content{*id, *sent, std::move(*body)};
}

void Content::put(Writer& writer) const {
  writer.u8(kVersion);
  writer.raw(message_id);
  writer.u64(sent_ms);
  writer.u8(static_cast<std::uint8_t>(body.index() + 1));
  std::visit(
      [&](const auto& b) {
        using B = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<B, TextContent>) {
          writer.str(b.text);
        } else if constexpr (std::is_same_v<B, SentSyncContent>) {
          b.recipient.put(writer);
          writer.str(b.text);
        } else if constexpr (std::is_same_v<B, ReceiptContent>) {
          writer.u8(static_cast<std::uint8_t>(b.kind) + 1);
          writer.count(b.ids.size());
          for (const auto& id : b.ids) writer.raw(id);
        } else if constexpr (std::is_same_v<B, ContactSyncContent>) {
          b.contact.put(writer);
          writer.u8(static_cast<std::uint8_t>(b.decision) + 1);
        } else {
          writer.u8(b.schema);
          writer.bytes(b.payload);
        }
      },
      body);
}

}  // namespace ostrel::msg
