#include "testing/photo_models.h"

#include <algorithm>
#include <cstring>
#include <set>

#include <nlohmann/json.hpp>

namespace ostrel::testing {
namespace {

using nlohmann::json;

std::string utf8_of(std::uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

std::vector<std::string> byte_characters() {
  std::vector<std::string> out(256);
  std::uint32_t next = 256;
  for (int b = 0; b < 256; ++b) {
    bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
    out[b] = utf8_of(printable ? static_cast<std::uint32_t>(b) : next++);
  }
  return out;
}

struct ClipTables {
  json vocab = json::object();
  json merges = json::array();
};

ClipTables clip_tables(const std::vector<std::string>& words) {
  ClipTables t;
  std::int32_t next = 0;
  auto add = [&](const std::string& token) {
    if (!t.vocab.contains(token)) t.vocab[token] = next++;
  };
  add("<|startoftext|>");
  add("<|endoftext|>");
  auto chars = byte_characters();
  for (const auto& c : chars) add(c);
  for (const auto& c : chars) add(c + "</w>");
  std::set<std::string> merged;
  for (const auto& word : words) {
    std::vector<std::string> symbols;
    for (unsigned char b : word) symbols.push_back(chars[b]);
    symbols.back() += "</w>";
    std::string left = symbols[0];
    for (std::size_t i = 1; i < symbols.size(); ++i) {
      std::string key = left + " " + symbols[i];
      if (merged.insert(key).second) t.merges.push_back(key);
      left += symbols[i];
      add(left);
    }
    if (symbols.size() == 1) add(symbols[0]);
  }
  return t;
}

void varint(std::vector<unsigned char>& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<unsigned char>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<unsigned char>(v));
}

}  // namespace

std::string clip_tokenizer_json(const std::vector<std::string>& words) {
  auto t = clip_tables(words);
  return json{{"version", "1.0"}, {"model", {{"type", "BPE"}, {"vocab", t.vocab}, {"merges", t.merges}}}}.dump();
}

std::int32_t clip_word_id(const std::vector<std::string>& words, const std::string& word) {
  auto t = clip_tables(words);
  return t.vocab.at(word + "</w>").get<std::int32_t>();
}

std::vector<unsigned char> sentencepiece_model(const std::vector<SentencePiece>& pieces) {
  std::vector<unsigned char> out;
  for (const auto& p : pieces) {
    std::vector<unsigned char> entry;
    varint(entry, (1 << 3) | 2);
    varint(entry, p.text.size());
    entry.insert(entry.end(), p.text.begin(), p.text.end());
    varint(entry, (2 << 3) | 5);
    std::uint32_t bits = 0;
    std::memcpy(&bits, &p.score, 4);
    for (int i = 0; i < 4; ++i) entry.push_back(static_cast<unsigned char>(bits >> (8 * i)));
    varint(entry, (3 << 3) | 0);
    varint(entry, static_cast<std::uint64_t>(p.type));
    varint(out, (1 << 3) | 2);
    varint(out, entry.size());
    out.insert(out.end(), entry.begin(), entry.end());
  }
  return out;
}

std::vector<SentencePiece> sentencepiece_pieces(const std::vector<SentencePiece>& extra) {
  std::vector<SentencePiece> pieces = {{"<pad>", 0, 3}, {"<eos>", 0, 3}, {"<unk>", 0, 2}};
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int b = 0; b < 256; ++b) pieces.push_back({std::string("<0x") + kHex[b >> 4] + kHex[b & 15] + ">", 0, 6});
  int normal = 0;
  for (char c = 'a'; c <= 'z'; ++c, ++normal) pieces.push_back({std::string(1, c), -10});
  pieces.push_back({"\xE2\x96\x81", -10});
  ++normal;
  for (const auto& p : extra) {
    pieces.push_back(p);
    if (p.type == 1 || p.type == 4) ++normal;
  }
  for (int i = 0; normal < 1'001; ++i, ++normal) pieces.push_back({"filler" + std::to_string(i) + "\x01", -100});
  return pieces;
}

}  // namespace ostrel::testing
