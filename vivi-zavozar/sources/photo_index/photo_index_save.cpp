// Saving one analysed batch: every item is checked and turned into a row
// first, then all rows are written in one transaction. A later failure
// keeps the labels, text and source of the last success, and never removes
// an embedding. Items for photos no longer in the current scan are skipped.
// The answer's counts come from the counts before the save, moved by what
// the batch's own photos counted for before and after their rows were
// written, so a save costs the same in a library of any size.
#include <limits>
#include <set>
#include <vector>

#include "sources/photo_index/photo_index.h"
#include "sources/photos/photo_catalog.h"
#include "store/replica.h"
#include "store/statements.h"
#include "text/text_rules.h"

namespace ostrel::worker::photo_index {

namespace {

using json::Json;

constexpr std::uint64_t kMinDimension = 16;
constexpr std::uint64_t kMaxDimension = 4'096;
constexpr std::size_t kMaxSaveItems = 64;
constexpr std::size_t kMaxPhotoIdBytes = 4'096;
constexpr std::size_t kMaxLabels = 8;
constexpr std::size_t kMaxLabelBytes = 64;
constexpr std::size_t kMaxTextChars = 512;
constexpr std::int64_t kDay = 86'400;
constexpr std::int64_t kWeek = 604'800;

std::unexpected<Error> invalid() { return std::unexpected(Error::InvalidPage); }

struct Row {
  std::optional<std::int64_t> modified;
  std::string id;
  std::string status;
  std::string labels = "[]";
  std::string ocr;
  std::optional<std::string> vector;
  std::string source = "full";
};

bool text_without_nul(const Json& value, std::size_t min_bytes, std::size_t max_bytes) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return text.size() >= min_bytes && text.size() <= max_bytes && text.find('\0') == std::string::npos;
}

const Json& key_or_null(const Json& item, const char* key) {
  static const Json kNull;
  auto it = item.find(key);
  return it == item.end() ? kNull : *it;
}

Result<std::string> labels_text(const Json& labels) {
  if (!labels.is_array() || labels.size() > kMaxLabels) return invalid();
  Json rebuilt = Json::array();
  for (const auto& label : labels) {
    if (!label.is_array() || label.size() < 2) return invalid();
    if (!text_without_nul(label[0], 1, kMaxLabelBytes)) return invalid();
    if (!label[1].is_number()) return invalid();
    const double confidence = label[1].get<double>();
    if (!(confidence >= 0.0 && confidence <= 1.0)) return invalid();
    rebuilt.push_back(Json::array({label[0], Json(static_cast<double>(confidence))}));
  }
  return json::dump(rebuilt);
}

Result<Row> read_item(const Json& item, const std::string& model, std::uint64_t dimension) {
  if (!item.is_object()) return invalid();
  Row row;
  const Json& id = key_or_null(item, "id");
  if (!text_without_nul(id, 1, kMaxPhotoIdBytes)) return invalid();
  row.id = id.get<std::string>();
  const Json& status = key_or_null(item, "status");
  if (!(status == "ok" || status == "failed" || status == "not_local" || status == "skipped" || status == "missing"))
    return invalid();
  row.status = status.get<std::string>();
  const Json& modified = key_or_null(item, "modified");
  if (!modified.is_null()) {
    if (!modified.is_number_integer()) return invalid();
    if (modified.is_number_unsigned() &&
        modified.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return invalid();
    row.modified = modified.get<std::int64_t>();
  }
  if (row.status != "ok") return row;

  if (key_or_null(item, "model") != model) return invalid();
  const Json& item_dimension = key_or_null(item, "dimension");
  if (!item_dimension.is_number_integer() || item_dimension.get<std::int64_t>() < 0 ||
      item_dimension.get<std::uint64_t>() != dimension)
    return invalid();
  auto labels = labels_text(key_or_null(item, "labels"));
  if (!labels) return std::unexpected(labels.error());
  row.labels = std::move(*labels);
  const Json& text = key_or_null(item, "text");
  if (!text_without_nul(text, 0, std::string::npos)) return invalid();
  auto chars = text::char_count(text.get_ref<const std::string&>());
  if (!chars || *chars > kMaxTextChars) return invalid();
  row.ocr = text.get<std::string>();
  const Json& embedding = key_or_null(item, "embedding");
  if (!embedding.is_string()) return invalid();
  row.vector = from_hex(embedding.get_ref<const std::string&>(), dimension);
  if (!row.vector) return invalid();
  const Json& source = key_or_null(item, "source");
  if (!(source == "full" || source == "thumb")) return invalid();
  row.source = source.get<std::string>();
  return row;
}

std::int64_t retry_at(const Row& row, std::int64_t now) {
  if (row.status == "ok") return row.source == "thumb" ? now + kWeek : 0;
  if (row.status == "not_local") return now + kWeek;
  return now + kDay;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> from_hex(std::string_view hex, std::uint64_t dimension) {
  if (hex.size() != 4 * dimension) return std::nullopt;
  std::string bytes(2 * dimension, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    int high = hex_digit(hex[2 * i]);
    int low = hex_digit(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<char>(high * 16 + low);
  }
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // The high byte of a little-endian half: all five exponent bits set is
    // infinity or not a number.
    if ((static_cast<unsigned char>(bytes[i + 1]) & 0x7c) == 0x7c) return std::nullopt;
  }
  return bytes;
}

Result<json::Json> photo_index_save(Replica& replica, const std::string& model, std::uint64_t dimension,
                                    const Json& items, std::int64_t now) {
  if (dimension < kMinDimension || dimension > kMaxDimension || items.size() > kMaxSaveItems) return invalid();
  std::vector<Row> rows;
  for (const auto& item : items) {
    auto row = read_item(item, model, dimension);
    if (!row) return std::unexpected(row.error());
    rows.push_back(std::move(*row));
  }
  auto scan = photos::current_scan(replica);
  if (!scan) return std::unexpected(scan.error());
  if (!*scan) return invalid();

  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto counts = scan_counts(replica, **scan, model);
  if (!counts) return std::unexpected(counts.error());
  std::set<std::string> distinct;
  for (const auto& row : rows) distinct.insert(row.id);
  const std::vector<std::string> ids(distinct.begin(), distinct.end());
  auto before = photos_counts(replica, **scan, model, ids);
  if (!before) return std::unexpected(before.error());
  auto in_scan = prepare(db, "SELECT EXISTS(SELECT 1 FROM photo_catalog WHERE id=?1 AND scan=?2)");
  auto analysis = prepare(db,
                          "INSERT INTO photo_analysis(id,status,modified,labels,ocr,analyzed_at,retry_at,source) "
                          "VALUES(?1,?2,?3,?4,?5,?6,?7,?8) ON CONFLICT(id) DO UPDATE SET status=excluded.status,"
                          "modified=excluded.modified,analyzed_at=excluded.analyzed_at,retry_at=excluded.retry_at,"
                          "labels=CASE WHEN excluded.status='ok' THEN excluded.labels ELSE labels END,"
                          "ocr=CASE WHEN excluded.status='ok' THEN excluded.ocr ELSE ocr END,"
                          "source=CASE WHEN excluded.status='ok' THEN excluded.source ELSE source END");
  auto embedding = prepare(db,
                           "INSERT INTO photo_embeddings(id,model,dim,vector,modified,saved_at) VALUES(?1,?2,?3,?4,?5,?6) "
                           "ON CONFLICT(id,model) DO UPDATE SET dim=excluded.dim,vector=excluded.vector,"
                           "modified=excluded.modified,saved_at=excluded.saved_at");
  if (!in_scan || !analysis || !embedding) return std::unexpected(Error::Storage);
  for (const auto& row : rows) {
    if (auto r = rebind(*in_scan, row.id, **scan); !r) return std::unexpected(r.error());
    auto present = single_int(*in_scan);
    if (!present) return std::unexpected(present.error());
    if (*present == 0) continue;
    if (auto r = rebind(*analysis, row.id, row.status, row.modified, row.labels, row.ocr, now, retry_at(row, now),
                        row.source);
        !r)
      return std::unexpected(r.error());
    if (!analysis->run()) return std::unexpected(Error::Storage);
    if (row.vector) {
      if (auto r = rebind(*embedding, row.id, model); !r) return std::unexpected(r.error());
      bool bound = embedding->bind(3, static_cast<std::int64_t>(dimension)) &&
                   embedding->bind(4, ByteView(reinterpret_cast<const std::uint8_t*>(row.vector->data()),
                                               row.vector->size())) &&
                   embedding->bind(5, row.modified) && embedding->bind(6, now) && embedding->run();
      if (!bound) return std::unexpected(Error::Storage);
    }
  }
  auto after = photos_counts(replica, **scan, model, ids);
  if (!after) return std::unexpected(after.error());
  if (auto r = commit(*tx); !r) {
    forget_counts(replica);
    return std::unexpected(r.error());
  }
  *counts -= *before;
  *counts += *after;
  keep_counts(replica, **scan, model, *counts);
  return status_object(replica, true, *counts);
}

}  // namespace ostrel::worker::photo_index
