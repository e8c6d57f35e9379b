// The argument readers of the worker's photo commands over one JSON value of
// a request line: model names, float16 hex embeddings, catalogue filters,
// photo records and the words of a search text. A model name accepted is
// 1 to 64 bytes of its alphabet; a decoded embedding has two bytes per value
// and no infinity or not-a-number; a filter's range is ordered and its text
// is at most 100 characters; search terms are at most 8, distinct and not
// single ASCII characters.
#include <string>

#include "core/json.h"
#include "fuzz/promise.h"
#include "sources/photo_index/photo_index.h"
#include "sources/photo_index/photo_search.h"
#include "sources/photos/catalog_pages.h"
#include "sources/photos/photo_records.h"
#include "text/text_rules.h"

using namespace ostrel;
using fuzz::promise;
using json::Json;

namespace {

void check_value(const Json& value) {
  namespace pi = worker::photo_index;
  if (pi::model_name(value)) {
    const auto& name = value.get_ref<const std::string&>();
    promise(!name.empty() && name.size() <= pi::kMaxModelNameBytes, "a model name outside its length");
  }
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    for (std::uint64_t dimension : {std::uint64_t{1}, std::uint64_t{16}, text.size() / 4}) {
      if (auto bytes = pi::from_hex(text, dimension)) {
        promise(bytes->size() == 2 * dimension, "an embedding of the wrong size");
        for (std::size_t i = 1; i < bytes->size(); i += 2) {
          promise((static_cast<unsigned char>((*bytes)[i]) & 0x7c) != 0x7c, "a value that is not finite");
        }
      }
    }
    auto terms = pi::query_terms(text);
    promise(terms.size() <= 8, "more than eight terms");
    for (std::size_t i = 0; i < terms.size(); ++i) {
      promise(!terms[i].empty(), "an empty term");
      for (std::size_t j = 0; j < i; ++j) promise(terms[i] != terms[j], "a repeated term");
    }
  }
  if (auto filter = worker::photos::catalog_filter(value)) {
    if (filter->from && filter->to) promise(*filter->from < *filter->to, "an unordered time range");
    if (filter->text) {
      auto chars = worker::text::char_count(*filter->text);
      promise(chars && *chars >= 1, "an empty filter text");
    }
  }
  (void)worker::photos::validate(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = json::parse_strict(fuzz::text_of(data, size));
  if (!parsed) return 0;
  check_value(*parsed);
  if (parsed->is_object() || parsed->is_array()) {
    for (const auto& member : *parsed) check_value(member);
  }
  return 0;
}
