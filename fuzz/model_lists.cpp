// The readers of a local model server's model lists: the OpenAI-style
// "/v1/models" answer with Ollama's "/api/tags" details merged in, and the
// names of "/api/tags" for the older listing. The input is one answer, or
// two separated by a 0xFF byte (which JSON text cannot hold). Every model
// kept is a valid chat model named by its id, the merge keeps the listing's
// models first and in order, and a names listing has one name per entry.
#include <string>

#include "fuzz/promise.h"
#include "runtime-connections/local_servers.h"
#include "runtime-connections/ollama_models.h"

using namespace ostrel;
using namespace ostrel::runtimes::local;
using fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::text_of(data, size);
  std::string_view first = input, second = input;
  if (auto split = input.find('\xFF'); split != std::string_view::npos) {
    first = input.substr(0, split);
    second = input.substr(split + 1);
  }

  if (auto listing = json::parse_strict(first)) {
    if (auto models = models_from_listing(*listing)) {
      auto merged = *models;
      if (auto tags = json::parse_strict(second)) merge_ollama_tags(merged, *tags);
      promise(merged.size() >= models->size(), "the merge lost models");
      for (std::size_t i = 0; i < merged.size(); ++i) {
        const auto& m = merged[i];
        promise(valid_model(m.id) && chat_model(m.id), "a model that is not a valid chat model is kept");
        promise(m.id == m.name, "a model's name is not its id");
        if (i < models->size()) promise(m.id == (*models)[i].id, "the merge reordered the listing");
      }
    }
  }

  if (auto names = ollama_model_names(second)) {
    auto tags = json::parse_strict(second);
    promise(tags && tags->is_object() && (*tags)["models"].size() == names->size(), "names and entries differ");
    for (std::size_t i = 0; i < names->size(); ++i) {
      promise((*tags)["models"][i]["name"] == (*names)[i], "a name is not its entry's");
    }
  }
  return 0;
}
