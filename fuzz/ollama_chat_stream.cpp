// The lines of Ollama's streamed chat reply, cut into blocks anywhere (the
// first byte gives the block size). Every line taken holds no line feed,
// is UTF-8 and has no white space at its ends; no byte is taken twice; a
// line that reads has a boolean `done`.
#include <algorithm>
#include <string>

#include "core/json.h"
#include "desktop/assistant/local_assistant/ollama_chat.h"
#include "fuzz/promise.h"
#include "runtime-connections/loopback_http.h"

using namespace ostrel;
using fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t block = std::max<std::size_t>(1, data[0]);
  std::string_view rest = fuzz::text_of(data + 1, size - 1);
  const std::size_t feeds = static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '\n'));
  local_assistant::LineSplitter lines;
  std::size_t taken = 0;
  while (!rest.empty()) {
    std::size_t n = std::min(block, rest.size());
    lines.append(rest.substr(0, n));
    rest.remove_prefix(n);
    while (auto line = lines.next_line()) {
      ++taken;
      promise(line->find('\n') == std::string::npos, "a line with a line feed");
      promise(runtimes::local::valid_utf8(*line), "a line that is not UTF-8");
      promise(runtimes::local::trim_white_space(*line).size() == line->size(), "a line with white space at an end");
      if (auto read = local_assistant::parse_chat_line(*line)) {
        auto value = json::parse_strict(*line);
        promise(value && value->is_object() && (*value)["done"].is_boolean(), "a line read without a boolean done");
        promise(read->done == (*value)["done"].get<bool>(), "done read wrong");
      }
    }
  }
  promise(taken == feeds, "not one line per line feed");
  return 0;
}
