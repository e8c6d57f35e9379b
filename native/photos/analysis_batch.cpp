// Analysis batches: the loader, the analysis pass over a loaded batch and
// its release.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "native/photo_index/photo_index.h"
#include "native/photos/bridge_seam.h"
#include "native/photos/library_images.h"
#include "native/photos/photo_bridge.h"

struct ostrel_photos_batch {
  struct Entry {
    std::string id;
    std::optional<std::string> status;
    std::optional<ostrel::photos::RgbPixels> image;
    std::string source;
    bool screenshot = false;
  };
  std::vector<Entry> entries;
};

namespace ostrel::photos {
namespace {

using nlohmann::json;

constexpr std::size_t kBatchMost = 32;
constexpr std::size_t kIdUnitsMost = 4096;
constexpr int kAnalysisSide = 384;
constexpr std::size_t kAnalysisCap = 4'194'304;

std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) units += (c >= 0xF0) ? 2 : 1;
  }
  return units;
}

std::mutex analyzer_lock;
PictureAnalyzer& analyzer() {
  static PictureAnalyzer* a = new PictureAnalyzer(ostrel_photo_index_analyze);
  return *a;
}

}  // namespace

void use_analyzer(PictureAnalyzer a) {
  std::lock_guard guard(analyzer_lock);
  analyzer() = a ? std::move(a) : PictureAnalyzer(ostrel_photo_index_analyze);
}

}  // namespace ostrel::photos

using namespace ostrel::photos;
using nlohmann::json;

extern "C" {

ostrel_photos_batch* ostrel_photos_load_for_analysis(const char* ids_text, int32_t budget_ms) {
  auto library = current_library();
  if (ids_text == nullptr || library->access() != kAccessFull) return nullptr;
  auto ids = json::parse(ids_text, nullptr, false);
  if (!ids.is_array() || ids.size() > kBatchMost) return nullptr;
  for (const auto& id : ids) {
    if (!id.is_string()) return nullptr;
    auto units = utf16_units(id.get_ref<const std::string&>());
    if (units < 1 || units > kIdUnitsMost) return nullptr;
  }
  auto start = std::chrono::steady_clock::now();
  auto budget = std::chrono::milliseconds(std::max<int32_t>(budget_ms, 0));
  auto batch = std::make_unique<ostrel_photos_batch>();
  for (const auto& id_value : ids) {
    auto& entry = batch->entries.emplace_back();
    entry.id = id_value.get<std::string>();
    if (batch->entries.size() >= 2 && std::chrono::steady_clock::now() - start >= budget) {
      entry.status = "deferred";
      continue;
    }
    auto asset = library->asset(entry.id);
    if (!asset) {
      entry.status = library->hidden(entry.id) ? "skipped" : "missing";
    } else if (asset->video) {
      entry.status = "skipped";
    } else if (asset->cloud_only) {
      entry.status = "not_local";
    } else if (Picture picture = load_picture(asset->path, kAnalysisSide, Fit::fill)) {
      entry.image = rgb_pixels(picture.get());
      if (entry.image) {
        entry.source = "full";
        entry.screenshot = asset->screenshot;
      } else {
        entry.status = "failed";
      }
    } else {
      entry.status = "failed";
    }
  }
  return batch.release();
}

char* ostrel_photos_analyze_loaded(const ostrel_photos_batch* batch, const char* model) {
  if (batch == nullptr) return nullptr;
  PictureAnalyzer analyze;
  {
    std::lock_guard guard(analyzer_lock);
    analyze = analyzer();
  }
  json items = json::array();
  for (const auto& entry : batch->entries) {
    json item = {{"id", entry.id}};
    if (entry.status) item["status"] = *entry.status;
    if (entry.image) {
      item["source"] = entry.source;
      ostrel_photo_image image{entry.image->width, entry.image->height, entry.image->bytes.data()};
      char* text = analyze ? analyze(&image, entry.screenshot ? 1 : 0, model) : nullptr;
      json result = text != nullptr ? json::parse(text, nullptr, false) : json();
      std::free(text);
      if (result.is_object() && !result.contains("error")) {
        for (auto& [key, value] : result.items()) item[key] = value;
        item["status"] = "ok";
      } else {
        item["status"] = "failed";
        item.erase("source");
      }
    }
    items.push_back(std::move(item));
  }
  std::string out = json{{"items", std::move(items)}}.dump(-1, ' ', false, json::error_handler_t::replace);
  if (out.size() > kAnalysisCap) return nullptr;
  char* copy = static_cast<char*>(std::malloc(out.size() + 1));
  if (copy != nullptr) std::memcpy(copy, out.c_str(), out.size() + 1);
  return copy;
}

void ostrel_photos_release_loaded(ostrel_photos_batch* batch) { delete batch; }

}  // extern "C"
