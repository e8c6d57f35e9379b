// The local model server's "/api/ps" answer, read by the overnight run's
// busy check. The first line is the chosen model, the rest the answer. An
// answer that is not JSON counts as idle; the check never fails, gives the
// same verdict for the model with ":latest" appended, and is busy only
// when the answer lists a model that differs from the chosen one.
#include <string>

#include "core/json.h"
#include "desktop/assistant/overnight/gates.h"
#include "fuzz/promise.h"

using namespace ostrel;
using fuzz::promise;

namespace {

std::string bare(std::string name) {
  while (name.ends_with(":latest")) name.resize(name.size() - 7);
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::text_of(data, size);
  std::string_view first = fuzz::take_line(input);
  if (first.ends_with('\n')) first.remove_suffix(1);
  const std::string model(first);
  auto loaded = json::parse_strict(input);
  if (!loaded) return 0;
  const bool busy = overnight::gates::server_busy(*loaded, model);
  promise(busy == overnight::gates::server_busy(*loaded, model + ":latest"), "\":latest\" on the chosen model changed the verdict");
  if (!busy) return 0;
  const auto& models = loaded->at("models");
  promise(models.is_array() && !models.empty(), "busy without loaded models");
  bool other = false;
  for (const auto& entry : models) {
    if (!entry.is_object()) continue;
    for (const char* key : {"name", "model"}) {
      auto it = entry.find(key);
      if (it != entry.end() && it->is_string() && !it->get_ref<const std::string&>().empty() &&
          bare(it->get<std::string>()) != bare(model)) {
        other = true;
      }
    }
  }
  promise(other, "busy although every loaded model is the chosen one");
  return 0;
}
