// The byte-level BPE tokenizer: the first line of the input is a search
// text, the rest a tokenizer file; a file that loads always gives 77 ids
// that begin with the start id.
#include "fuzz/promise.h"
#include "native/photo_index/text_tokenizer.h"

using namespace ostrel::photo_index;
using ostrel::fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto input = ostrel::fuzz::text_of(data, size);
  auto query = ostrel::fuzz::take_line(input);
  auto tokenizer = ClipTokenizer::load(input);
  if (!tokenizer) return 0;
  auto ids = (*tokenizer)->tokenize(query);
  promise(ids.size() == 77, "not 77 ids");
  promise(ids.front() == (*tokenizer)->start_of_text(), "no start id first");
  return 0;
}
