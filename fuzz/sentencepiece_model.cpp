// SentencePiece model files: any bytes load or not, and a model that loads
// gives exactly the asked number of ids for a text taken from the input's
// end.
#include <algorithm>

#include "fuzz/promise.h"
#include "native/photo_index/text_tokenizer.h"

using namespace ostrel::photo_index;
using ostrel::fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const unsigned char> bytes(data, size);
  auto tokenizer = SentencePieceTokenizer::load(bytes, 16);
  if (!tokenizer) return 0;
  std::size_t tail = std::min<std::size_t>(size, 32);
  std::string text(reinterpret_cast<const char*>(data + size - tail), tail);
  promise((*tokenizer)->tokenize(text).size() == 16, "not 16 ids");
  return 0;
}
