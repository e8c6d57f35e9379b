#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <optional>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "native/photo_index/text_tokenizer.h"

namespace ostrel::photo_index {
namespace {

constexpr std::size_t kMergedReserve = 256'000;
constexpr std::size_t kNormalLeast = 1'001;
constexpr const char* kMetaSpace = "\xE2\x96\x81";  // U+2581

enum PieceType : std::uint64_t { kNormal = 1, kUnknown = 2, kControl = 3, kUserDefined = 4, kByte = 6 };

// A cursor over protocol-buffers wire data; every read that runs past the
// end fails.
class ProtoReader {
 public:
  ProtoReader(const unsigned char* at, const unsigned char* end) : at_(at), end_(end) {}
  bool done() const { return at_ >= end_; }

  std::optional<std::uint64_t> varint() {
    std::uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
      if (at_ >= end_) return std::nullopt;
      unsigned char byte = *at_++;
      if (i == 9) {
        if (byte & 0x80) return std::nullopt;
        value |= static_cast<std::uint64_t>(byte & 1) << 63;
        return value;
      }
      value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
      if ((byte & 0x80) == 0) return value;
    }
    return std::nullopt;
  }

  std::optional<std::span<const unsigned char>> take(std::uint64_t n) {
    if (n > static_cast<std::uint64_t>(end_ - at_)) return std::nullopt;
    std::span<const unsigned char> out(at_, static_cast<std::size_t>(n));
    at_ += n;
    return out;
  }

  bool skip(std::uint64_t wire) {
    switch (wire) {
      case 0: return varint().has_value();
      case 1: return take(8).has_value();
      case 2: {
        auto n = varint();
        return n && take(std::min<std::uint64_t>(*n, INT64_MAX)).has_value();
      }
      case 5: return take(4).has_value();
      default: return false;
    }
  }

 private:
  const unsigned char* at_;
  const unsigned char* end_;
};

struct PieceEntry {
  std::string text;
  float score = 0;
  std::uint64_t type = kNormal;
};

std::optional<PieceEntry> read_piece(ProtoReader& outer) {
  auto n = outer.varint();
  if (!n) return std::nullopt;
  auto body = outer.take(std::min<std::uint64_t>(*n, INT64_MAX));
  if (!body) return std::nullopt;
  ProtoReader r(body->data(), body->data() + body->size());
  PieceEntry piece;
  while (!r.done()) {
    auto tag = r.varint();
    if (!tag) return std::nullopt;
    std::uint64_t field = *tag >> 3, wire = *tag & 7;
    if (field == 1 && wire == 2) {
      auto len = r.varint();
      if (!len) return std::nullopt;
      auto text = r.take(std::min<std::uint64_t>(*len, INT64_MAX));
      if (!text) return std::nullopt;
      piece.text.assign(reinterpret_cast<const char*>(text->data()), text->size());
    } else if (field == 2 && wire == 5) {
      auto bytes = r.take(4);
      if (!bytes) return std::nullopt;
      std::uint32_t bits = std::uint32_t((*bytes)[0]) | (std::uint32_t((*bytes)[1]) << 8) |
                           (std::uint32_t((*bytes)[2]) << 16) | (std::uint32_t((*bytes)[3]) << 24);
      std::memcpy(&piece.score, &bits, 4);
    } else if (field == 3 && wire == 0) {
      auto type = r.varint();
      if (!type) return std::nullopt;
      piece.type = *type;
    } else if (!r.skip(wire)) {
      return std::nullopt;
    }
  }
  if (piece.text.empty()) return std::nullopt;
  return piece;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::expected<std::unique_ptr<SentencePieceTokenizer>, TokenizerError> SentencePieceTokenizer::load(
    std::span<const unsigned char> model, std::int64_t length) {
  auto invalid = std::unexpected(TokenizerError::invalid);
  if (length < 2) return invalid;
  std::unique_ptr<SentencePieceTokenizer> t(new SentencePieceTokenizer());
  t->length_ = length;
  t->merged_.reserve(kMergedReserve);
  std::fill(std::begin(t->bytes_), std::end(t->bytes_), -1);
  ProtoReader r(model.data(), model.data() + model.size());
  std::int64_t next = 0;
  while (!r.done()) {
    auto tag = r.varint();
    if (!tag) return invalid;
    if ((*tag >> 3) != 1 || (*tag & 7) != 2) {
      if (!r.skip(*tag & 7)) return invalid;
      continue;
    }
    auto piece = read_piece(r);
    if (!piece || next > INT32_MAX) return invalid;
    auto id = static_cast<std::int32_t>(next++);
    auto first = static_cast<unsigned char>(piece->text[0]);
    switch (piece->type) {
      case kNormal:
        t->merged_[piece->text] = {id, piece->score};
        t->normal_.insert(piece->text);
        break;
      case kUserDefined:
        t->merged_[piece->text] = {id, piece->score};
        t->added_[first].push_back({piece->text, id});
        break;
      case kUnknown:
      case kControl:
        if (piece->text == "<eos>") t->eos_ = id;
        if (piece->text == "<pad>") t->pad_ = id;
        t->added_[first].push_back({piece->text, id});
        break;
      case kByte: {
        if (piece->text.size() != 6) return invalid;
        int high = hex_digit(piece->text[3]), low = hex_digit(piece->text[4]);
        if (high < 0 || low < 0) return invalid;
        t->bytes_[high * 16 + low] = id;
        break;
      }
      default: break;
    }
  }
  if (t->eos_ < 0 || t->pad_ < 0 || t->merged_.size() < kNormalLeast) return invalid;
  if (std::find(std::begin(t->bytes_), std::end(t->bytes_), -1) != std::end(t->bytes_)) return invalid;
  for (auto& list : t->added_) {
    std::stable_sort(list.begin(), list.end(),
                     [](const Added& a, const Added& b) { return a.content.size() > b.content.size(); });
  }
  return t;
}

std::expected<std::unique_ptr<SentencePieceTokenizer>, TokenizerError> SentencePieceTokenizer::load_file(
    const std::filesystem::path& path, std::int64_t length) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(TokenizerError::invalid);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(TokenizerError::invalid);
  return load(bytes, length);
}

std::vector<std::int32_t> SentencePieceTokenizer::tokenize(std::string_view text) const {
  std::string lower;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale("en_US_POSIX"))
      .toUTF8String(lower);
  std::vector<std::int32_t> out;
  std::size_t s = 0, i = 0;
  while (i < lower.size()) {
    const auto& list = added_[static_cast<unsigned char>(lower[i])];
    const Added* match = nullptr;
    for (const auto& entry : list) {
      if (entry.content.size() <= lower.size() - i && lower.compare(i, entry.content.size(), entry.content) == 0) {
        match = &entry;
        break;
      }
    }
    if (match == nullptr) {
      ++i;
      continue;
    }
    if (s < i) encode(std::string_view(lower).substr(s, i - s), out);
    out.push_back(match->id);
    i += match->content.size();
    s = i;
  }
  if (s < lower.size()) encode(std::string_view(lower).substr(s), out);
  auto keep = static_cast<std::size_t>(length_ - 1);
  if (out.size() > keep) out.resize(keep);
  out.push_back(eos_);
  out.resize(static_cast<std::size_t>(length_), pad_);
  return out;
}

void SentencePieceTokenizer::encode(std::string_view span, std::vector<std::int32_t>& out) const {
  struct Symbol {
    std::string text;  // empty for a byte symbol
    std::int32_t byte_id = -1;
  };
  std::vector<Symbol> symbols;
  for (std::size_t i = 0; i < span.size();) {
    auto c = static_cast<unsigned char>(span[i]);
    std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    n = std::min(n, span.size() - i);
    std::string ch(span.substr(i, n));
    if (ch == " ") ch = kMetaSpace;
    if (normal_.contains(ch)) {
      symbols.push_back({ch, -1});
    } else {
      for (unsigned char b : ch) symbols.push_back({"", bytes_[b]});
    }
    i += n;
  }
  struct Candidate {
    float score;
    std::size_t length;
  };
  auto candidate = [&](std::size_t left) -> std::optional<Candidate> {
    if (left + 1 >= symbols.size() || symbols[left].text.empty() || symbols[left + 1].text.empty()) return std::nullopt;
    auto piece = merged_.find(symbols[left].text + symbols[left + 1].text);
    if (piece == merged_.end()) return std::nullopt;
    return Candidate{piece->second.score, symbols[left].text.size() + symbols[left + 1].text.size()};
  };
  std::vector<std::optional<Candidate>> candidates;
  for (std::size_t i = 0; i + 1 < symbols.size(); ++i) candidates.push_back(candidate(i));
  for (;;) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (!candidates[i]) continue;
      if (!best || candidates[i]->score > candidates[*best]->score ||
          (candidates[i]->score == candidates[*best]->score && candidates[i]->length > candidates[*best]->length)) {
        best = i;
      }
    }
    if (!best) break;
    std::size_t at = *best;
    symbols[at].text += symbols[at + 1].text;
    symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(at) + 1);
    candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(at));
    if (at < candidates.size()) candidates[at] = candidate(at);
    if (at > 0) candidates[at - 1] = candidate(at - 1);
  }
  for (const auto& s : symbols) out.push_back(s.text.empty() ? s.byte_id : merged_.at(s.text).id);
}

}  // namespace ostrel::photo_index

