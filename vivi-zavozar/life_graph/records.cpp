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

void optional_string(json::OrderedWriter& writer, const std::optional<std::string>& text) {
  if (text) {
    writer.string(*text);
  } else {
    writer.null();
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
  json::OrderedWriter writer(text);
  writer.begin_object()
      .key("schema")
      .unsigned_integer(page.schema)
      .text_member("owner", page.owner)
      .text_member("snapshot", page.snapshot)
      .text_member("collection", page.collection)
      .key("cursor");
  optional_string(writer, page.cursor);
  writer.key("next_cursor");
  optional_string(writer, page.next_cursor);
  writer.key("records").begin_array();
  out.values.reserve(page.records.size());
  for (const Record& record : page.records) {
    writer.begin_object().text_member("id", record.id).text_member("version", record.version).key("value");
    if (record.value) {
      const std::size_t start = text.size();
      writer.value(*record.value);
      out.values.emplace_back(text.substr(start));
    } else {
      writer.null();
      out.values.emplace_back();
    }
    writer.end_object();
    // Stop early rather than build a text far beyond the limit.
    if (text.size() > kMaxStoredJsonBytes) return std::unexpected(Error::InvalidPage);
  }
  writer.end_array().end_object();
  if (text.size() > kMaxStoredJsonBytes) return std::unexpected(Error::InvalidPage);
  return out;
}

std::string cursor_key(const std::optional<std::string>& cursor) {
  std::string out;
  json::OrderedWriter writer(out);
  optional_string(writer, cursor);
  return out;
}

Result<std::string> mutation_body(const Mutation& mutation) {
  std::string text;
  json::OrderedWriter writer(text);
  writer.begin_object()
      .text_member("operation", mutation.operation)
      .text_member("collection", mutation.collection)
      .text_member("record", mutation.record)
      .key("base_version");
  optional_string(writer, mutation.base_version);
  writer.key("value");
  if (mutation.value) {
    writer.value(*mutation.value);
  } else {
    writer.null();
  }
  writer.end_object();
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
