#include <climits>
#include <limits>

#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "native/photo_index/text_tokenizer.h"

namespace ostrel::photo_index {
namespace {

using nlohmann::json;

constexpr const char* kStart = "<|startoftext|>";
constexpr const char* kEnd = "<|endoftext|>";
constexpr const char* kSplitPattern =
    R"(<\|startoftext\|>|<\|endoftext\|>|'s|'t|'re|'ve|'m|'ll|'d|[\p{L}]+|[\p{N}]|[^\s\p{L}\p{N}]+)";
constexpr const char* kEndOfWord = "</w>";

std::string utf8_of(char32_t cp) {
  std::string out;
  icu::UnicodeString(static_cast<UChar32>(cp)).toUTF8String(out);
  return out;
}

// GPT-2's table: printable bytes stand for themselves, the other 68 for
// the code points from 256 on, in byte order.
void bytes_to_unicode(std::string (&table)[256]) {
  char32_t next = 256;
  for (int b = 0; b < 256; ++b) {
    bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
    table[b] = utf8_of(printable ? static_cast<char32_t>(b) : next++);
  }
}

// Splits UTF-8 text into one string per scalar.
std::vector<std::string> scalars(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    n = std::min(n, text.size() - i);
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

void read_merges(const json& merges, std::unordered_map<std::string, std::int64_t>& ranks) {
  if (!merges.is_array() || merges.empty()) return;
  bool strings = std::all_of(merges.begin(), merges.end(), [](const json& m) { return m.is_string(); });
  bool arrays = std::all_of(merges.begin(), merges.end(), [](const json& m) {
    return m.is_array() && std::all_of(m.begin(), m.end(), [](const json& s) { return s.is_string(); });
  });
  if (!strings && !arrays) return;
  std::int64_t rank = 0;
  for (const auto& m : merges) {
    if (strings) {
      ranks[m.get<std::string>()] = rank;
    } else if (m.size() == 2) {
      ranks[m[0].get<std::string>() + " " + m[1].get<std::string>()] = rank;
    }
    ++rank;
  }
}

}  // namespace

ClipTokenizer::~ClipTokenizer() = default;

std::expected<std::unique_ptr<ClipTokenizer>, TokenizerError> ClipTokenizer::load(std::string_view data) {
  auto doc = json::parse(data, nullptr, false);
  if (doc.is_discarded()) return std::unexpected(TokenizerError::syntax);
  if (!doc.is_object() || !doc.contains("model") || !doc["model"].is_object()) {
    return std::unexpected(TokenizerError::invalid);
  }
  const json& model = doc["model"];
  if (!model.contains("vocab") || !model["vocab"].is_object()) return std::unexpected(TokenizerError::invalid);
  std::unique_ptr<ClipTokenizer> t(new ClipTokenizer());
  const json& vocab = model["vocab"];
  t->encoder_.reserve(vocab.size());
  for (const auto& [token, id] : vocab.items()) {
    if (!id.is_number_integer()) return std::unexpected(TokenizerError::invalid);
    auto value = id.get<std::int64_t>();
    // Ids are 32-bit: a file with larger ones is no tokenizer of ours.
    if (value < INT32_MIN || value > INT32_MAX) return std::unexpected(TokenizerError::invalid);
    t->encoder_[token] = static_cast<std::int32_t>(value);
  }
  if (model.contains("merges")) read_merges(model["merges"], t->bpe_ranks_);
  auto start = t->encoder_.find(kStart);
  auto end = t->encoder_.find(kEnd);
  if (start == t->encoder_.end() || end == t->encoder_.end()) return std::unexpected(TokenizerError::invalid);
  t->start_of_text_ = start->second;
  t->end_of_text_ = end->second;
  bytes_to_unicode(t->byte_encoder_);
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse{};
  t->split_.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(kSplitPattern), parse, status));
  t->whitespace_.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8("\\s+"), parse, status));
  if (U_FAILURE(status)) return std::unexpected(TokenizerError::invalid);
  return t;
}

std::vector<std::int32_t> ClipTokenizer::encode(std::string_view text) const {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  icu::UnicodeString normal = U_SUCCESS(status) ? nfc->normalize(input, status) : input;
  if (U_FAILURE(status)) normal = input;
  status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> spaces(whitespace_->matcher(normal, status));
  icu::UnicodeString spaced = U_SUCCESS(status) ? spaces->replaceAll(" ", status) : normal;
  spaced.toLower(icu::Locale::getRoot());

  std::vector<std::int32_t> ids;
  status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> words(split_->matcher(spaced, status));
  if (U_FAILURE(status)) return ids;
  while (words->find(status) && U_SUCCESS(status)) {
    icu::UnicodeString match = words->group(status);
    std::string word;
    match.toUTF8String(word);
    if (word == kStart) {
      ids.push_back(start_of_text_);
    } else if (word == kEnd) {
      ids.push_back(end_of_text_);
    } else {
      auto piece = bpe(word);
      ids.insert(ids.end(), piece.begin(), piece.end());
    }
  }
  return ids;
}

std::vector<std::int32_t> ClipTokenizer::bpe(const std::string& word) const {
  std::string mapped;
  for (unsigned char b : word) mapped += byte_encoder_[b];
  if (mapped.empty()) return {};
  std::lock_guard guard(lock_);
  if (auto hit = cache_.find(mapped); hit != cache_.end()) return hit->second;
  std::vector<std::string> symbols = scalars(mapped);
  symbols.back() += kEndOfWord;
  while (symbols.size() >= 2) {
    std::int64_t best = std::numeric_limits<std::int64_t>::max();
    std::size_t at = symbols.size();
    for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
      auto rank = bpe_ranks_.find(symbols[i] + " " + symbols[i + 1]);
      if (rank != bpe_ranks_.end() && rank->second < best) {
        best = rank->second;
        at = i;
      }
    }
    if (at == symbols.size()) break;
    std::string left = symbols[at];
    std::string right = symbols[at + 1];
    std::vector<std::string> merged;
    merged.reserve(symbols.size());
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      if (i + 1 < symbols.size() && symbols[i] == left && symbols[i + 1] == right) {
        merged.push_back(left + right);
        ++i;
      } else {
        merged.push_back(symbols[i]);
      }
    }
    symbols = std::move(merged);
  }
  std::vector<std::int32_t> ids;
  ids.reserve(symbols.size());
  for (const auto& s : symbols) {
    auto id = encoder_.find(s);
    ids.push_back(id == encoder_.end() ? end_of_text_ : id->second);
  }
  if (cache_.size() < kCacheMost) cache_.emplace(mapped, ids);
  return ids;
}

std::vector<std::int32_t> ClipTokenizer::tokenize(std::string_view text, std::int64_t context_length) const {
  // Fewer than two places leave no room for the start and end ids.
  context_length = std::max<std::int64_t>(context_length, 2);
  auto ids = encode(text);
  if (static_cast<std::int64_t>(ids.size()) > context_length - 2) ids.resize(static_cast<std::size_t>(context_length - 2));
  std::vector<std::int32_t> out;
  out.reserve(static_cast<std::size_t>(context_length));
  out.push_back(start_of_text_);
  out.insert(out.end(), ids.begin(), ids.end());
  out.push_back(end_of_text_);
  out.resize(static_cast<std::size_t>(context_length), 0);
  return out;
}

std::size_t ClipTokenizer::cached_words() const {
  std::lock_guard guard(lock_);
  return cache_.size();
}

}  // namespace ostrel::photo_index
