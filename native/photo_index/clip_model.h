// One loaded photo embedding model: an image encoder and a text encoder
// (ONNX Runtime sessions) that map a picture and a search text into one
// space of `dimension` values, both answered at unit length.
//
// The image encoder takes "image", float32 [1, 3, side, side], RGB values
// 0 to 255; the text encoder "input_ids", int32 [1, n]; both answer
// "embedding". Each encoder runs one prediction at a time; any number of
// threads may embed at once.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "native/photo_index/model_manifest.h"
#include "native/photo_index/photo_image.h"
#include "native/photo_index/text_tokenizer.h"

namespace Ort {
struct Session;
}

namespace ostrel::photo_index {

enum class EmbeddingError { output, dimension, pixels, prediction };

// The weights of a separable triangle (tent) resize from `from` samples to
// `to`, its support widening with the reduction.
struct TriangleEntry {
  std::size_t first = 0;
  std::vector<float> weights;
};
std::vector<TriangleEntry> triangle_weights(std::size_t from, std::size_t to);

// A square RGB picture of side × side: "squash" stretches by the triangle
// weights, rounding to whole values after each direction; anything else
// fills the square and crops the longer side equally at both ends.
std::expected<std::vector<unsigned char>, EmbeddingError> square_pixels(const ostrel_photo_image& image, int side,
                                                                        const std::optional<std::string>& fit);

// The version of the ONNX Runtime library in use, which keys the compiled
// copies.
std::string runtime_version();

// Builds the ONNX Runtime graph of `model`, optimised at the extended
// level, into `out`.
std::expected<void, std::string> compile_onnx(const std::filesystem::path& model, const std::filesystem::path& out);

class ClipModel {
 public:
  // Opens both compiled encoders and the tokenizer of the manifest's kind.
  static std::expected<std::shared_ptr<ClipModel>, std::string> open(const PhotoModelManifest& manifest,
                                                                     const CompiledModels& compiled,
                                                                     const std::filesystem::path& tokenizer_file);
  ~ClipModel();

  std::expected<std::vector<float>, EmbeddingError> embed_image(const ostrel_photo_image& image);
  std::expected<std::vector<float>, EmbeddingError> embed_text(std::string_view text);

  const std::string& id() const { return id_; }
  std::int64_t dimension() const { return dimension_; }

 private:
  ClipModel() = default;
  std::expected<std::vector<float>, EmbeddingError> run(Ort::Session& session, std::mutex& lock, const char* input,
                                                       void* data, std::size_t bytes, int element_type,
                                                       std::vector<std::int64_t> shape);

  std::string id_;
  std::int64_t dimension_ = 0;
  std::int64_t image_side_ = 0;
  std::vector<std::string> prompts_;
  std::optional<std::string> image_fit_;
  std::unique_ptr<PhotoTextTokenizer> tokenizer_;
  std::unique_ptr<Ort::Session> image_;
  std::unique_ptr<Ort::Session> text_;
  std::mutex image_lock_;
  std::mutex text_lock_;
};

}  // namespace ostrel::photo_index
