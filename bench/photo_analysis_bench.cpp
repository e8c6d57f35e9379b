// Analysis of 256 library photos of 1 to 12 megapixels with a generated
// model of ViT size (224-pixel input, 16-pixel patches, 6 layers of width
// 384): the photo bridge's batches of 32 loaded and analysed by the engine,
// beside a bare pass in the same run that decodes each photo with libvips
// to the same size and runs the same image encoder once on ONNX Runtime.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <onnxruntime_cxx_api.h>
#include <vips/vips.h>

#include "bench/figures.h"
#include "core/crypto.h"
#include "native/photo_index/photo_index.h"
#include "native/photos/photo_bridge.h"
#include "testing/photo_models.h"
#include "testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

int kPhotos = 256;
constexpr int kBatch = 32;
constexpr int kSide = 224;
constexpr int kAnalysisSide = 384;

bool picture(const fs::path& path, int megapixels) {
  int width = static_cast<int>(std::sqrt(megapixels * 1'000'000.0 * 4 / 3));
  int height = width * 3 / 4;
  VipsImage* xyz = nullptr;
  VipsImage* bytes = nullptr;
  bool ok = vips_xyz(&xyz, width, height, nullptr) == 0;
  VipsImage* bands[3] = {};
  ok = ok && vips_extract_band(xyz, &bands[0], 0, nullptr) == 0 && vips_extract_band(xyz, &bands[1], 1, nullptr) == 0 &&
       vips_extract_band(xyz, &bands[2], 0, nullptr) == 0;
  VipsImage* joined = nullptr;
  ok = ok && vips_bandjoin(bands, &joined, 3, nullptr) == 0 && vips_cast_uchar(joined, &bytes, nullptr) == 0 &&
       vips_image_write_to_file(bytes, path.c_str(), nullptr) == 0;
  for (VipsImage* image : {xyz, bands[0], bands[1], bands[2], joined, bytes}) {
    if (image != nullptr) g_object_unref(image);
  }
  return ok;
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The bare floor of one photo: libvips decodes it to the analysis size,
// then to the encoder's square, and ONNX Runtime runs the encoder once.
bool bare_pass(Ort::Session& session, const fs::path& path) {
  VipsImage* small = nullptr;
  if (vips_thumbnail(path.c_str(), &small, kAnalysisSide, "height", VIPS_MAX_COORD, nullptr) != 0) return false;
  VipsImage* square = nullptr;
  int rc = vips_thumbnail_image(small, &square, kSide, "height", kSide, "size", VIPS_SIZE_FORCE, nullptr);
  g_object_unref(small);
  if (rc != 0) return false;
  std::size_t size = 0;
  auto* pixels = static_cast<unsigned char*>(vips_image_write_to_memory(square, &size));
  g_object_unref(square);
  if (pixels == nullptr || size < static_cast<std::size_t>(kSide) * kSide * 3) return false;
  std::vector<float> input(3 * kSide * kSide);
  for (int i = 0; i < kSide * kSide; ++i) {
    for (int c = 0; c < 3; ++c) input[c * kSide * kSide + i] = pixels[i * 3 + c];
  }
  g_free(pixels);
  std::int64_t shape[] = {1, 3, kSide, kSide};
  auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  Ort::Value tensor = Ort::Value::CreateTensor<float>(memory, input.data(), input.size(), shape, 4);
  const char* inputs[] = {"image"};
  const char* outputs[] = {"embedding"};
  auto results = session.Run(Ort::RunOptions{nullptr}, inputs, &tensor, 1, outputs, 1);
  return results.size() == 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) kPhotos = std::atoi(argv[1]);
  if (VIPS_INIT("photo-analysis-bench") != 0) return 1;
  ostrel::testing::TempFolder folder("photo-bench");
  fs::path library = folder.path() / "Pictures";
  fs::create_directories(library);
  std::vector<fs::path> sources;
  for (int mp = 1; mp <= 12; ++mp) {
    fs::path path = folder.path() / ("source-" + std::to_string(mp) + ".jpg");
    if (!picture(path, mp)) {
      std::fprintf(stderr, "cannot make the photos\n");
      return 1;
    }
    sources.push_back(path);
  }
  json ids = json::array();
  std::vector<fs::path> photos;
  for (int i = 0; i < kPhotos; ++i) {
    std::string name = "photo-" + std::to_string(i) + ".jpg";
    fs::copy_file(sources[i % sources.size()], library / name);
    photos.push_back(library / name);
    ids.push_back(name);
  }

  fs::path model = folder.path() / "model";
  fs::create_directories(model);
  ostrel::testing::write_colour_model(model, {.id = "vit-sized", .dimension = 512, .side = kSide});
  ostrel::testing::write_heavy_image_model(model / "image" / "model.onnx", kSide, 384, 6, 512);
  auto manifest = json::parse(file_text(model / "model.json"));
  manifest["files"]["image/model.onnx"] = ostrel::crypto::sha256_hex(file_text(model / "image" / "model.onnx"));
  std::ofstream(model / "model.json") << manifest.dump();

  ostrel_photos_configure(library.c_str(), (folder.path() / "state").c_str());
  if (ostrel_photos_authorize() != 3) return 1;
  char* loaded = ostrel_photo_index_load(model.c_str(), (folder.path() / "cache").c_str());
  std::printf("model: %s\n", loaded);
  std::free(loaded);

  auto start = Clock::now();
  int ok = 0;
  for (int first = 0; first < kPhotos; first += kBatch) {
    json batch_ids(ids.begin() + first, ids.begin() + std::min(first + kBatch, kPhotos));
    ostrel_photos_batch* batch = ostrel_photos_load_for_analysis(batch_ids.dump().c_str(), 600'000);
    char* text = ostrel_photos_analyze_loaded(batch, "vit-sized");
    if (text == nullptr) {
      std::fprintf(stderr, "no analysis (batch %s)\n", batch == nullptr ? "not loaded" : "loaded");
      return 1;
    }
    json analysis = json::parse(text);
    for (const auto& item : analysis["items"]) {
      if (item["status"] == "ok") {
        ++ok;
      } else if (first == 0) {
        std::fprintf(stderr, "not analysed: %s\n", item.dump().c_str());
      }
    }
    std::free(text);
    ostrel_photos_release_loaded(batch);
  }
  double engine_ms = ostrel::bench::ms_since(start);

  Ort::Env env(ORT_LOGGING_LEVEL_ERROR, "bench");
  Ort::SessionOptions options;
  options.SetIntraOpNumThreads(2);
  options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_EXTENDED);
  Ort::Session session(env, (model / "image" / "model.onnx").c_str(), options);
  start = Clock::now();
  int bare_ok = 0;
  for (const auto& photo : photos) bare_ok += bare_pass(session, photo);
  double bare_ms = ostrel::bench::ms_since(start);

  std::printf("%d photos of 1-12 MP %26s %12s\n", kPhotos, "total ms", "ms per photo");
  std::printf("%-44s %10.0f %12.1f  (%d analysed)\n", "bridge batches + engine (labels, embedding)", engine_ms,
              engine_ms / kPhotos, ok);
  std::printf("%-44s %10.0f %12.1f  (%d run)\n", "bare: libvips decode + one ORT run", bare_ms, bare_ms / kPhotos,
              bare_ok);
  std::printf("ratio %.2f (goal at most 1.30)\n", engine_ms / bare_ms);
  return ok == kPhotos && bare_ok == kPhotos ? 0 : 1;
}
