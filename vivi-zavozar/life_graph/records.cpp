#include "life_graph/records.h"

#include "protocol/records.h"
#include "store/values.h"

namespace ostrel::worker::life_graph {

namespace {

using json::Json;

std::optional<std::string> optional_text(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return value.get<std::string>();
}

std::optional<Json> optional_value(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return value;
}

void append_string(std::string& out, std::string_view text) { json::dump_to(Json(text), out); }

void append_optional_string(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    append_string(out, *text);
  } else {
    out += "null";
  }
}

}  // namespace

std::string_view applied_name(Applied applied) { return applied == Applied::New ? "New" : "Replay"; }

Page page_from_json(const Json& page) {
  Page out;
  out.schema = page.at("schema").get<std::uint32_t>();
  out.owner = page.at("owner").get<std::string>();
  out.snapshot = page.at("snapshot").get<std::string>();
  out.collection = page.at("collection").get<std::string>();
  out.cursor = optional_text(page.at("cursor"));
  out.next_cursor = optional_text(page.at("next_cursor"));
  const Json& records = page.at("records");
  out.records.reserve(records.size());
  for (const Json& record : records) {
    out.records.push_back({record.at("id").get<std::string>(), record.at("version").get<std::string>(),
                           optional_value(record.at("value"))});
  }
  return out;
}

Mutation mutation_from_json(const Json& mutation) {
  return {mutation.at("operation").get<std::string>(), mutation.at("collection").get<std::string>(),
          mutation.at("record").get<std::string>(), optional_text(mutation.at("base_version")),
          optional_value(mutation.at("value"))};
}

Result<EncodedPage> encode_page(const Page& page) {
  EncodedPage out;
  std::string& text = out.text;
  text += "{\"schema\":";
  text += std::to_string(page.schema);
  text += ",\"owner\":";
  append_string(text, page.owner);
  text += ",\"snapshot\":";
  append_string(text, page.snapshot);
  text += ",\"collection\":";
  append_string(text, page.collection);
  text += ",\"cursor\":";
  append_optional_string(text, page.cursor);
  text += ",\"next_cursor\":";
  append_optional_string(text, page.next_cursor);
  text += ",\"records\":[";
  out.values.reserve(page.records.size());
  for (std::size_t i = 0; i < page.records.size(); ++i) {
    const Record& record = page.records[i];
    if (i > 0) text += ',';
    text += "{\"id\":";
    append_string(text, record.id);
    text += ",\"version\":";
    append_string(text, record.version);
    text += ",\"value\":";
    if (record.value) {
      std::string value = json::dump(*record.value);
      text += value;
      out.values.emplace_back(std::move(value));
    } else {
      text += "null";
      out.values.emplace_back();
    }
    text += '}';
    // Stop early rather than build a text far beyond the limit.
    if (text.size() > kMaxStoredJsonBytes) return std::unexpected(Error::InvalidPage);
  }
  text += "]}";
  if (text.size() > kMaxStoredJsonBytes) return std::unexpected(Error::InvalidPage);
  return out;
}

std::string cursor_key(const std::optional<std::string>& cursor) {
  std::string out;
  append_optional_string(out, cursor);
  return out;
}

Result<std::string> mutation_body(const Mutation& mutation) {
  std::string text = "{\"operation\":";
  append_string(text, mutation.operation);
  text += ",\"collection\":";
  append_string(text, mutation.collection);
  text += ",\"record\":";
  append_string(text, mutation.record);
  text += ",\"base_version\":";
  append_optional_string(text, mutation.base_version);
  text += ",\"value\":";
  if (mutation.value) {
    json::dump_to(*mutation.value, text);
  } else {
    text += "null";
  }
  text += '}';
  if (text.size() > kMaxStoredJsonBytes) return std::unexpected(Error::InvalidPage);
  return text;
}

Result<Mutation> mutation_from_body(std::string_view body) {
  auto parsed = decode(body);
  if (!parsed) return std::unexpected(parsed.error());
  auto fields = schema::decode(*records::mutation(), *parsed);
  if (!fields) return std::unexpected(Error::Storage);
  return mutation_from_json(*fields);
}

}  // namespace ostrel::worker::life_graph
