#include "desktop/assistant/folder_index/wordpiece.h"

#include <nlohmann/json.hpp>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace ostrel::folder_index {

namespace {

// Far beyond any BERT vocabulary; an id past the model's own table fails
// the model's run instead.
constexpr std::uint64_t kMaxVocabularyId = 1u << 24;

nlohmann::json json_null() { return nullptr; }

bool is_cjk(UChar32 c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
         (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B820 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// BERT counts every ASCII symbol as punctuation, besides Unicode's P classes.
bool is_punctuation(UChar32 c) {
  if ((c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126)) return true;
  return u_ispunct(c);
}

bool is_space(UChar32 c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || u_charType(c) == U_SPACE_SEPARATOR; }

bool is_control(UChar32 c) {
  if (c == '\t' || c == '\n' || c == '\r') return false;
  auto type = u_charType(c);
  return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

std::string utf8_of(UChar32 c) {
  std::string out;
  icu::UnicodeString(c).toUTF8String(out);
  return out;
}

}  // namespace

Result<WordPiece> WordPiece::from_vocab(std::string_view text) {
  WordPiece w;
  std::int64_t id = 0;
  for (std::size_t at = 0; at < text.size(); ++id) {
    auto feed = text.find('\n', at);
    std::string_view token = text.substr(at, feed == std::string_view::npos ? std::string_view::npos : feed - at);
    if (!token.empty() && token.back() == '\r') token.remove_suffix(1);
    w.ids_.emplace(std::string(token), id);  // the first of two equal lines keeps its id
    at = feed == std::string_view::npos ? text.size() : feed + 1;
  }
  if (auto framed = w.frame(); !framed) return std::unexpected(framed.error());
  return w;
}

Result<WordPiece> WordPiece::from_tokenizer_json(std::string_view text) {
  const auto file = nlohmann::json::parse(text, nullptr, false);
  if (file.is_discarded() || !file.is_object()) return std::unexpected(std::string(kNotWordPieceText));
  auto model = file.find("model");
  if (model == file.end() || !model->is_object() || model->value("type", json_null()) != "WordPiece") {
    return std::unexpected(std::string(kNotWordPieceText));
  }
  auto says = [](const nlohmann::json& object, const char* key, const nlohmann::json& wanted) {
    auto it = object.find(key);
    return it == object.end() || it->is_null() || *it == wanted;
  };
  if (!says(*model, "unk_token", "[UNK]") || !says(*model, "continuing_subword_prefix", "##")) {
    return std::unexpected(std::string(kNotWordPieceText));
  }
  if (auto normalizer = file.find("normalizer"); normalizer != file.end() && normalizer->is_object() &&
                                                  normalizer->value("type", json_null()) == "BertNormalizer" &&
                                                  !says(*normalizer, "lowercase", true)) {
    return std::unexpected(std::string(kNotWordPieceText));
  }
  auto vocab = model->find("vocab");
  if (vocab == model->end() || !vocab->is_object()) return std::unexpected(std::string(kNotWordPieceText));
  WordPiece w;
  for (const auto& [token, id] : vocab->items()) {
    if (!id.is_number_unsigned() || id.get<std::uint64_t>() > kMaxVocabularyId) {
      return std::unexpected(std::string(kNotWordPieceText));
    }
    w.ids_.emplace(token, id.get<std::int64_t>());
  }
  if (auto framed = w.frame(); !framed) return std::unexpected(framed.error());
  return w;
}

Result<void> WordPiece::frame() {
  for (auto [name, slot] : {std::pair{"[UNK]", &unknown_}, std::pair{"[CLS]", &cls_}, std::pair{"[SEP]", &sep_}}) {
    auto it = ids_.find(name);
    if (it == ids_.end()) return std::unexpected("The tokenizer's vocabulary lacks " + std::string(name));
    *slot = it->second;
  }
  return {};
}

std::vector<std::string> WordPiece::basic_words(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString decomposed = U_SUCCESS(status) ? nfd->normalize(source, status) : source;
  if (U_FAILURE(status)) decomposed = source;

  std::vector<std::string> words;
  std::string word;
  auto finish = [&] {
    if (!word.empty()) words.push_back(std::move(word));
    word.clear();
  };
  for (int32_t i = 0; i < decomposed.length();) {
    UChar32 c = decomposed.char32At(i);
    i += U16_LENGTH(c);
    if (c == 0 || c == 0xFFFD || is_control(c)) continue;
    if (u_charType(c) == U_NON_SPACING_MARK) continue;  // accents go
    if (is_space(c)) {
      finish();
    } else if (is_punctuation(c) || is_cjk(c)) {
      finish();
      words.push_back(utf8_of(c));
    } else {
      word += utf8_of(u_tolower(c));
    }
  }
  finish();
  return words;
}

std::vector<std::int64_t> WordPiece::encode(std::string_view text) const {
  std::vector<std::int64_t> ids{cls_};
  const std::size_t room = kMaxTokens - 1;  // the closing [SEP]
  for (const auto& word : basic_words(text)) {
    if (ids.size() >= room) break;
    icu::UnicodeString chars = icu::UnicodeString::fromUTF8(word);
    if (chars.countChar32() > static_cast<int32_t>(kMaxWordChars)) {
      ids.push_back(unknown_);
      continue;
    }
    std::vector<std::int64_t> pieces;
    bool known = true;
    for (std::size_t start = 0; start < word.size();) {
      std::size_t end = word.size();
      std::optional<std::int64_t> found;
      while (end > start) {
        std::string piece = (start > 0 ? "##" : "") + word.substr(start, end - start);
        if (auto it = ids_.find(piece); it != ids_.end()) {
          found = it->second;
          break;
        }
        // Step back one whole character.
        do --end;
        while (end > start && (static_cast<unsigned char>(word[end]) & 0xC0) == 0x80);
      }
      if (!found) {
        known = false;
        break;
      }
      pieces.push_back(*found);
      start = end;
    }
    if (!known) pieces = {unknown_};
    for (auto id : pieces) {
      if (ids.size() >= room) break;
      ids.push_back(id);
    }
  }
  ids.push_back(sep_);
  return ids;
}

}  // namespace ostrel::folder_index
