// The engine behind the exported functions: the map of loaded models, the
// serialised loads and unloads, and the JSON of every answer.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "native/photo_index/clip_model.h"
#include "native/photo_index/device_conditions.h"
#include "native/photo_index/half_vector.h"
#include "native/photo_index/image_labels.h"
#include "native/photo_index/model_manifest.h"
#include "native/photo_index/photo_index.h"

namespace ostrel::photo_index {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::uintmax_t kMaxManifestBytes = 4 << 20;
constexpr std::size_t kQueryCharacters = 200;
constexpr char kEncodingError[] = R"({"error":"encoding"})";

struct LoadedModel {
  std::shared_ptr<ClipModel> model;
  std::vector<std::vector<float>> label_vectors;  // one per label word
};

struct Engine {
  std::mutex lock;     // guards models
  std::mutex loading;  // one load or unload at a time; taken before lock
  std::map<std::string, std::shared_ptr<LoadedModel>> models;

  std::shared_ptr<LoadedModel> find(const std::string& id) {
    std::lock_guard guard(lock);
    auto it = models.find(id);
    return it == models.end() ? nullptr : it->second;
  }
};

Engine& engine() {
  static Engine* e = new Engine();
  return *e;
}

char* give(const json& value) {
  std::string text;
  try {
    text = value.dump();
  } catch (const json::exception&) {
    text = kEncodingError;
  }
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out != nullptr) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

json error(const char* code) { return json{{"error", code}}; }

std::int64_t elapsed_ms(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

const char* failure_code(const ManifestFailure& failure) {
  switch (failure.kind) {
    case ManifestFailure::missing: return "model_missing";
    case ManifestFailure::checksum: return "model_checksum";
    case ManifestFailure::compile: return "model_compile";
  }
  return "model_load";
}

// The text without Unicode white space at either end, and its number of
// user-perceived characters.
std::pair<std::string, std::size_t> trimmed(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  int32_t start = 0, end = u.length();
  while (start < end && u_isUWhiteSpace(u.char32At(start))) start = u.moveIndex32(start, 1);
  while (end > start && u_isUWhiteSpace(u.char32At(u.moveIndex32(end, -1)))) end = u.moveIndex32(end, -1);
  icu::UnicodeString inner = u.tempSubString(start, end - start);
  std::string out;
  inner.toUTF8String(out);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  std::size_t count = 0;
  if (U_SUCCESS(status)) {
    characters->setText(inner);
    while (characters->next() != icu::BreakIterator::DONE) ++count;
  }
  return {out, count};
}

std::string label_prompt(std::string word) {
  std::replace(word.begin(), word.end(), '_', ' ');
  return word;
}

json load(const char* directory, const char* cache) {
  if (directory == nullptr || cache == nullptr) return error("arguments");
  Engine& e = engine();
  std::lock_guard loading(e.loading);
  auto start = Clock::now();
  fs::path folder = directory;
  std::error_code ec;
  auto size = fs::file_size(folder / "model.json", ec);
  if (ec || size > kMaxManifestBytes) return error("model_load");
  std::ifstream in(folder / "model.json", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto manifest = PhotoModelManifest::decode(text);
  if (!manifest) return error("model_load");
  if (!manifest->valid()) return error("model_manifest");
  json answer = {{"model", manifest->id}, {"dimension", manifest->dimension}, {"loadMs", 0}};
  if (e.find(manifest->id)) return answer;
  const std::string runtime = runtime_version();
  auto copies = compiled(*manifest, folder, cache, compile_onnx, runtime);
  if (!copies) return error(failure_code(copies.error()));
  auto model = ClipModel::open(*manifest, *copies, folder / manifest->tokenizer);
  // A kept copy that no longer opens (damaged, or left by a runtime that
  // named itself the same) is built again, once.
  if (!model && copies->reused) {
    remove_copy(*copies);
    copies = compiled(*manifest, folder, cache, compile_onnx, runtime);
    if (!copies) return error(failure_code(copies.error()));
    model = ClipModel::open(*manifest, *copies, folder / manifest->tokenizer);
  }
  if (!model) return error("model_load");
  auto loaded = std::make_shared<LoadedModel>();
  loaded->model = std::move(*model);
  for (const auto& word : label_words()) {
    auto vector = loaded->model->embed_text(label_prompt(word));
    if (!vector) return error("model_load");
    loaded->label_vectors.push_back(std::move(*vector));
  }
  {
    std::lock_guard guard(e.lock);
    e.models[manifest->id] = std::move(loaded);
  }
  answer["loadMs"] = elapsed_ms(start);
  return answer;
}

json analyze(const ostrel_photo_image* image, bool screenshot, const char* model_id) {
  if (image == nullptr || model_id == nullptr) return error("arguments");
  auto loaded = engine().find(model_id);
  if (!loaded) return error("model_not_loaded");
  auto start = Clock::now();
  auto embedding = loaded->model->embed_image(*image);
  if (!embedding) return error("embedding");
  auto labels = zero_shot_labels(*embedding, label_words(), loaded->label_vectors);
  bool read = screenshot || std::any_of(labels.begin(), labels.end(), [](const PhotoLabel& l) {
                return calls_for_text(l.label);
              });
  std::string text = read ? recognise_text(*image) : std::string();
  json label_list = json::array();
  for (const auto& l : labels) {
    label_list.push_back(json::array({l.label, static_cast<double>(reported_confidence(l.confidence))}));
  }
  return {{"model", loaded->model->id()},
          {"dimension", loaded->model->dimension()},
          {"labels", std::move(label_list)},
          {"text", text},
          {"embedding", half_hex(*embedding)},
          {"ms", elapsed_ms(start)}};
}

json embed(const char* text, const char* model_id) {
  if (text == nullptr || model_id == nullptr) return error("arguments");
  auto loaded = engine().find(model_id);
  if (!loaded) return error("model_not_loaded");
  auto [query, characters] = trimmed(text);
  if (characters == 0 || characters > kQueryCharacters) return error("query");
  auto vector = loaded->model->embed_text(query);
  if (!vector) return error("embedding");
  json values = json::array();
  for (float v : *vector) values.push_back(static_cast<double>(v));
  return {{"model", loaded->model->id()}, {"dimension", loaded->model->dimension()}, {"vector", std::move(values)}};
}

}  // namespace
}  // namespace ostrel::photo_index

using namespace ostrel::photo_index;

extern "C" {

char* ostrel_photo_index_load(const char* directory, const char* cache) { return give(load(directory, cache)); }

char* ostrel_photo_index_analyze(const ostrel_photo_image* image, int32_t is_screenshot, const char* model) {
  return give(analyze(image, is_screenshot != 0, model));
}

char* ostrel_photo_index_embed_text(const char* text, const char* model) { return give(embed(text, model)); }

void ostrel_photo_index_unload(const char* id, const char* cache) {
  if (id == nullptr || cache == nullptr) return;
  Engine& e = engine();
  std::lock_guard loading(e.loading);
  {
    std::lock_guard guard(e.lock);
    e.models.erase(id);
  }
  // ONNX Runtime keeps no compiled forms of its own to clear.
  remove_compiled(id, cache);
}

int32_t ostrel_photo_index_network(void) { return current_network(); }

int32_t ostrel_photo_index_conditions(void) { return conditions_value(ostrel::native::read_power_state()); }

}  // extern "C"
