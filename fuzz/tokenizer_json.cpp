// The text-embedding model's tokenizer file (tokenizer.json): a file is
// taken only with its three framing tokens, and then every encoding starts
// with [CLS], ends with [SEP] and holds at most 512 ids, each an id the
// file's vocabulary names.
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/assistant/folder_index/wordpiece.h"
#include "fuzz/promise.h"

using namespace ostrel;
using fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::text_of(data, size);
  auto tokenizer = folder_index::WordPiece::from_tokenizer_json(input);
  if (!tokenizer) return 0;
  auto file = nlohmann::json::parse(input);
  std::set<std::int64_t> ids;
  for (const auto& [token, id] : file["model"]["vocab"].items()) ids.insert(id.get<std::int64_t>());
  const auto& vocab = file["model"]["vocab"];
  for (const char* text : {"", "Hello, World!", "unaffable café 中文", "a b c d e f"}) {
    auto encoded = tokenizer->encode(text);
    promise(encoded.size() >= 2 && encoded.size() <= folder_index::kMaxTokens, "an encoding of the wrong length");
    promise(encoded.front() == vocab["[CLS]"].get<std::int64_t>() && encoded.back() == vocab["[SEP]"].get<std::int64_t>(),
            "an encoding without [CLS] and [SEP]");
    for (auto id : encoded) promise(ids.contains(id), "an id the vocabulary does not name");
  }
  return 0;
}
