// The embedding model's tokenizer: the first line feed splits the input
// into a vocabulary (read as vocab.txt) and a text. A vocabulary is taken
// only with its three framing tokens; every encoding then starts with
// [CLS], ends with [SEP], holds at most 512 ids, and each id is a line of
// the vocabulary; every word after normalisation is non-empty UTF-8 without
// white space.
#include <string>

#include "desktop/assistant/folder_index/wordpiece.h"
#include "fuzz/promise.h"
#include "runtime-connections/loopback_http.h"

using namespace ostrel;
using fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::text_of(data, size);
  auto cut = input.find("\n\n");
  std::string vocab = "[UNK]\n[CLS]\n[SEP]\n";
  std::string_view text = input;
  if (cut != std::string_view::npos) {
    vocab += std::string(input.substr(0, cut));
    text = input.substr(cut + 2);
  }
  std::size_t lines = 1;
  for (char c : vocab) lines += c == '\n';
  for (const auto& word : folder_index::WordPiece::basic_words(text)) {
    promise(!word.empty(), "an empty word");
    promise(runtimes::local::valid_utf8(word), "a word that is not UTF-8");
    promise(word.find(' ') == std::string::npos && word.find('\n') == std::string::npos, "a word with white space");
  }
  auto tokenizer = folder_index::WordPiece::from_vocab(vocab);
  promise(tokenizer.has_value(), "a vocabulary with its framing tokens refused");
  auto ids = tokenizer->encode(text);
  promise(ids.size() >= 2 && ids.size() <= folder_index::kMaxTokens, "an encoding of the wrong length");
  promise(ids.front() == 1 && ids.back() == 2, "an encoding without [CLS] and [SEP]");
  for (auto id : ids) promise(id >= 0 && static_cast<std::size_t>(id) < lines, "an id that is no vocabulary line");
  return 0;
}
