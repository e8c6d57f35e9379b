// The "search" operation of the photo index: every photo of the current
// scan that passes the catalogue filter is loaded and scored in memory; the
// best 200 are kept and one page of at most 24 bodies (6 MiB) is answered,
// with the cached previews laid over, in the catalogue page format.
#include "sources/photo_index/photo_search.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "protocol/field_access.h"
#include "sources/photo_index/photo_index.h"
#include "sources/photos/catalog_pages.h"
#include "sources/photos/photo_catalog.h"
#include "store/replica.h"
#include "store/statements.h"
#include "store/values.h"
#include "text/text_rules.h"
#include "text/unicode_library.h"

namespace ostrel::worker::photo_index {

namespace {

using json::Json;

constexpr float kFavoriteBonus = 0.005f;
constexpr float kWordMatchWithEmbedding = 0.03f;
constexpr std::size_t kMaxTerms = 8;
constexpr std::size_t kMaxSearchChars = 100;
constexpr std::size_t kMinVectorValues = 16;
constexpr std::size_t kMaxVectorValues = 4'096;

std::unexpected<Error> invalid() { return std::unexpected(Error::InvalidPage); }

bool alphanumeric(char32_t c) {
  const text::UnicodeLibrary& icu = text::unicode_library();
  auto cp = static_cast<UChar32>(c);
  if (icu.has_binary_property(cp, UCHAR_ALPHABETIC)) return true;
  auto type = icu.char_type(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool ascii_only(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The score as the answer carries it: three decimal places in single
// precision, written in the shortest form that reads back to that float.
Json score_value(float score) {
  float rounded = std::round(score * 1000.0f) / 1000.0f;
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, rounded);
  double value = 0;
  std::from_chars(buffer, end, value);
  return value;
}

std::string label_words(std::string_view labels_text) {
  if (labels_text == "[]") return "";
  auto labels = json::parse_strict(labels_text);
  if (!labels || !labels->is_array()) return "";
  std::string out;
  for (const auto& label : *labels) {
    if (!label.is_array() || label.empty() || !label[0].is_string()) return "";
    std::string name = label[0].get<std::string>();
    std::replace(name.begin(), name.end(), '_', ' ');
    if (!out.empty()) out += ' ';
    out += name;
  }
  return out;
}

Result<std::vector<float>> read_vector(const Json& value) {
  if (!value.is_array() || value.size() < kMinVectorValues || value.size() > kMaxVectorValues) return invalid();
  std::vector<float> vector;
  float sum = 0;
  for (const auto& v : value) {
    if (!v.is_number()) return invalid();
    double d = v.get<double>();
    if (!std::isfinite(d)) return invalid();
    float f = static_cast<float>(d);
    vector.push_back(f);
    sum += f * f;
  }
  if (sum == 0.0f) return invalid();
  const float norm = std::sqrt(sum);
  for (auto& f : vector) f /= norm;
  return vector;
}

}  // namespace

float half_to_float(std::uint16_t half) {
  const std::uint32_t sign = (half & 0x8000u) << 16;
  std::uint32_t exponent = (half >> 10) & 0x1f;
  std::uint32_t mantissa = half & 0x3ffu;
  std::uint32_t bits;
  if (exponent == 0) {
    if (mantissa == 0) {
      bits = sign;
    } else {
      // A subnormal half becomes a normal float.
      exponent = 113;
      while ((mantissa & 0x400u) == 0) {
        mantissa <<= 1;
        --exponent;
      }
      mantissa &= 0x3ffu;
      bits = sign | (exponent << 23) | (mantissa << 13);
    }
  } else if (exponent == 0x1f) {
    bits = sign | 0x7f800000u | (mantissa << 13);
  } else {
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  }
  return std::bit_cast<float>(bits);
}

namespace {

// Every float16 value converted once, so the sums below are lookups and
// multiplications only.
const std::vector<float>& halves() {
  static const std::vector<float> table = [] {
    std::vector<float> values(1u << 16);
    for (std::uint32_t half = 0; half < values.size(); ++half) values[half] = half_to_float(static_cast<std::uint16_t>(half));
    return values;
  }();
  return table;
}

}  // namespace

std::optional<float> similarity(std::span<const std::uint8_t> stored, const std::vector<float>& query) {
  if (stored.size() != 2 * query.size()) return std::nullopt;
  const float* table = halves().data();
  float s = 0;
  for (std::size_t i = 0; i < query.size(); ++i) {
    s += table[stored[2 * i] | (stored[2 * i + 1] << 8)] * query[i];
  }
  return s;
}

void SimilarityBatch::add(std::size_t candidate, std::span<const std::uint8_t> stored) {
  Pending& next = pending_[count_++];
  next.candidate = candidate;
  next.stored.assign(stored.begin(), stored.end());
  if (count_ == kWidth) flush();
}

void SimilarityBatch::flush() {
  const float* table = halves().data();
  if (count_ == kWidth) {
    // Each sum is the one `similarity` makes, value by value in index
    // order; the four only run side by side, so one's additions do not
    // wait on another's.
    const std::uint8_t* a = pending_[0].stored.data();
    const std::uint8_t* b = pending_[1].stored.data();
    const std::uint8_t* c = pending_[2].stored.data();
    const std::uint8_t* d = pending_[3].stored.data();
    float sa = 0, sb = 0, sc = 0, sd = 0;
    for (std::size_t i = 0; i < query_.size(); ++i) {
      const float q = query_[i];
      sa += table[a[2 * i] | (a[2 * i + 1] << 8)] * q;
      sb += table[b[2 * i] | (b[2 * i + 1] << 8)] * q;
      sc += table[c[2 * i] | (c[2 * i + 1] << 8)] * q;
      sd += table[d[2 * i] | (d[2 * i + 1] << 8)] * q;
    }
    candidates_[pending_[0].candidate].similarity = sa;
    candidates_[pending_[1].candidate].similarity = sb;
    candidates_[pending_[2].candidate].similarity = sc;
    candidates_[pending_[3].candidate].similarity = sd;
  } else {
    for (std::size_t k = 0; k < count_; ++k) {
      candidates_[pending_[k].candidate].similarity = similarity(pending_[k].stored, query_);
    }
  }
  count_ = 0;
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  while (i < text.size()) {
    std::size_t at = i;
    auto c = text::next_code_point(text, i);
    if (!c) {
      ++i;  // stored text is valid UTF-8; a stray byte only ends a word
    }
    bool inside = c && alphanumeric(*c);
    if (inside && start == std::string_view::npos) start = at;
    if (!inside && start != std::string_view::npos) {
      out.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    }
  }
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

std::vector<std::string> query_terms(std::string_view text) {
  std::vector<std::string> terms;
  auto lower = text::unicode_lower(text);
  if (!lower) return terms;
  for (auto piece : words(*lower)) {
    if (ascii_only(piece) && piece.size() < 2) continue;
    if (std::find(terms.begin(), terms.end(), piece) != terms.end()) continue;
    terms.emplace_back(piece);
    if (terms.size() == kMaxTerms) break;
  }
  return terms;
}

std::vector<std::pair<std::size_t, float>> rank(const std::vector<Candidate>& candidates,
                                                const std::vector<std::string>& terms, bool semantic) {
  std::vector<std::pair<std::size_t, float>> kept;
  for (std::size_t index = 0; index < candidates.size(); ++index) {
    const auto& candidate = candidates[index];
    float f = 0;
    if (!terms.empty()) {
      auto candidate_words = words(candidate.search_text);
      std::size_t matched = 0;
      for (const auto& term : terms) {
        for (auto word : candidate_words) {
          if (word.starts_with(term)) {
            ++matched;
            break;
          }
        }
      }
      f = static_cast<float>(matched) / static_cast<float>(terms.size());
    }
    const float bonus = candidate.favorite ? kFavoriteBonus : 0.0f;
    const std::optional<float> similarity = semantic ? candidate.similarity : std::nullopt;
    if (!semantic) {
      if (f > 0) kept.emplace_back(index, f + bonus);
    } else if (f > 0) {
      kept.emplace_back(index, kWordMatchWithEmbedding + similarity.value_or(0.0f) + bonus);
    } else if (similarity) {
      kept.emplace_back(index, *similarity + bonus);
    }
  }
  // Only the best 200 are sorted. The candidate's place breaks the last
  // ties, so the order is the one a stable sort of all of them gives.
  const auto better = [&](const auto& a, const auto& b) {
    // Total order of floats: compare their ordered bit patterns.
    auto key = [](float v) {
      auto bits = std::bit_cast<std::int32_t>(v);
      return bits < 0 ? bits ^ 0x7fffffff : bits;
    };
    if (key(a.second) != key(b.second)) return key(a.second) > key(b.second);
    const auto& ca = candidates[a.first];
    const auto& cb = candidates[b.first];
    if (ca.captured != cb.captured) return ca.captured > cb.captured;
    if (ca.id != cb.id) return ca.id < cb.id;
    return a.first < b.first;
  };
  const std::size_t shown = std::min(kept.size(), kMaxRanked);
  std::partial_sort(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(shown), kept.end(), better);
  kept.resize(shown);
  return kept;
}

Result<json::Json> photo_index_search(Replica& replica, const Json& args) {
  using fields::member_or_null;
  // 1-2: the text and the offset.
  const Json text_value = member_or_null(args, "text");
  if (!text_value.is_string()) return invalid();
  auto trimmed = text::trim_unicode_space(text_value.get_ref<const std::string&>());
  if (!trimmed || trimmed->empty() || trimmed->find('\0') != std::string_view::npos) return invalid();
  auto chars = text::char_count(*trimmed);
  if (!chars || *chars > kMaxSearchChars) return invalid();
  const Json offset_value = member_or_null(args, "offset");
  std::uint64_t offset = 0;
  if (offset_value.is_number_unsigned()) offset = offset_value.get<std::uint64_t>();

  // 3-4: the filter, the query vector and its model.
  auto filter = photos::catalog_filter(member_or_null(args, "filter"));
  if (!filter) return std::unexpected(filter.error());
  std::optional<std::vector<float>> query;
  std::string model;
  const Json vector_value = member_or_null(args, "vector");
  if (!vector_value.is_null()) {
    auto vector = read_vector(vector_value);
    if (!vector) return std::unexpected(vector.error());
    query = std::move(*vector);
    const Json model_value = member_or_null(args, "model");
    if (!model_name(model_value)) return invalid();
    model = model_value.get<std::string>();
  }

  // 5-6: the candidates of the current scan.
  auto status = photos::photo_catalog_status(replica);
  if (!status) return std::unexpected(status.error());
  const std::string scan = status->is_object() ? (*status)["scan"].get<std::string>() : std::string();
  auto& db = replica.db();
  // Without any place name, the place of every photo is none: the lookup of
  // its cell, a formatted pair of rounded numbers per photo, is skipped.
  auto named_places = single_int(db, "SELECT EXISTS(SELECT 1 FROM photo_place_names)");
  if (!named_places) return std::unexpected(named_places.error());
  const std::string place = *named_places != 0 ? std::string("unicode_lower((SELECT n.name FROM photo_place_names n WHERE n.cell=") +
                                                     photos::kCellExpression + "))"
                                               : std::string("NULL");
  auto stmt = db.prepare(
      "SELECT c.id,c.captured,COALESCE(json_extract(c.body,'$.favorite'),0),"
      "unicode_lower(COALESCE(json_extract(c.body,'$.filename'),''))," +
      place +
      ",a.labels,a.ocr,e.vector FROM photo_catalog c LEFT JOIN photo_analysis a ON a.id=c.id "
      "LEFT JOIN photo_embeddings e ON e.id=c.id AND e.model=?8 WHERE " +
      photos::catalog_condition());
  if (!stmt) return std::unexpected(Error::Storage);
  if (auto r = photos::bind_condition(*stmt, scan, *filter); !r) return std::unexpected(r.error());
  if (!stmt->bind(8, std::string_view(model))) return std::unexpected(Error::Storage);
  std::vector<Candidate> candidates;
  std::int64_t indexed = 0;
  std::optional<SimilarityBatch> similarities;
  if (query) similarities.emplace(*query, candidates);
  while (true) {
    auto row = step_row(*stmt);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    // Every photo of the library passes here: its texts are read where
    // SQLite holds them, and copied once, into the candidate.
    Candidate candidate;
    candidate.id = stmt->column_text_view(0);
    candidate.captured = stmt->column_int64(1);
    candidate.favorite = stmt->column_type(2) == sqlite::ColumnType::Integer ? stmt->column_int64(2) != 0
                                                                            : stmt->column_double(2) != 0.0;
    std::string labels = stmt->is_null(5) ? std::string() : label_words(stmt->column_text_view(5));
    std::string ocr;
    if (!stmt->is_null(6)) {
      std::string_view stored = stmt->column_text_view(6);
      if (!stored.empty()) ocr = text::unicode_lower(stored).value_or("");
    }
    const std::string_view filename = stmt->column_text_view(3);
    const std::string_view place = stmt->column_text_view(4);
    candidate.search_text.reserve(labels.size() + ocr.size() + filename.size() + place.size() + 3);
    candidate.search_text.append(labels).append(" ").append(ocr).append(" ").append(filename).append(" ").append(place);
    candidates.push_back(std::move(candidate));
    if (query && !stmt->is_null(7)) {
      // Only an embedding of the query's length has a similarity.
      const auto stored = stmt->column_blob_view(7);
      if (stored.size() == 2 * query->size()) {
        similarities->add(candidates.size() - 1, stored);
        ++indexed;
      }
    }
  }
  if (similarities) similarities->flush();

  // 7-8: rank.
  auto terms = query_terms(*trimmed);
  auto ranked = rank(candidates, terms, query.has_value());

  // 9: the page.
  auto body = prepare(db, "SELECT c.body,p.body FROM photo_catalog c LEFT JOIN local_photos p ON p.id=c.id WHERE c.id=?1");
  if (!body) return std::unexpected(body.error());
  Json items = Json::array();
  Json scores = Json::array();
  std::size_t bytes = 0;
  for (std::size_t i = offset; i < ranked.size() && items.size() < photos::kPageItems; ++i) {
    if (auto r = rebind(*body, candidates[ranked[i].first].id); !r) return std::unexpected(r.error());
    auto row = step_row(*body);
    if (!row || !*row) return std::unexpected(Error::Storage);
    auto record = decode(body->column_text(0));
    if (!record) return std::unexpected(record.error());
    if (auto r = photos::lay_preview_over(*record, body->column_optional_text(1)); !r) return std::unexpected(r.error());
    const auto size = json::dump(*record).size();
    if (bytes + size > photos::kPageBytes) break;
    bytes += size;
    items.push_back(std::move(*record));
    scores.push_back(score_value(ranked[i].second));
  }
  const auto total = static_cast<std::int64_t>(ranked.size());
  const auto next = static_cast<std::int64_t>(offset + items.size());
  return Json{{"items", std::move(items)},
              {"scores", std::move(scores)},
              {"total", total},
              {"cachedCount", total},
              {"nextOffset", offset < ranked.size() && next < total ? Json(next) : Json(nullptr)},
              {"limited", false},
              {"savedAt", status->is_object() ? (*status)["savedAt"] : Json(nullptr)},
              {"catalog", *status},
              {"filtered", true},
              {"semantic", query.has_value()},
              {"indexed", indexed},
              {"candidates", static_cast<std::int64_t>(candidates.size())}};
}

}  // namespace ostrel::worker::photo_index
