#include "native/photo_index/clip_model.h"

#include <cmath>
#include <fstream>

#include <onnxruntime_cxx_api.h>
#include <vips/vips.h>

#include "native/photo_index/half_vector.h"
#include "native/photo_index/onnx_environment.h"
#include "native/picture_jpeg.h"

namespace ostrel::photo_index {
namespace {

constexpr const char* kOutputName = "embedding";
constexpr std::int64_t kGemmaDefaultLength = 64;
constexpr std::size_t kMaxTokenizerBytes = 256 << 20;

Ort::Env& environment() {
  static Ort::Env* env = make_kept_environment("ostrel-photo-index");
  return *env;
}

Ort::SessionOptions session_options() {
  Ort::SessionOptions options;
  options.SetIntraOpNumThreads(2);
  options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_EXTENDED);
  return options;
}

float round_half_away(float v) { return std::round(v); }

std::vector<unsigned char> squash(const ostrel_photo_image& image, int side) {
  auto w = static_cast<std::size_t>(image.width), h = static_cast<std::size_t>(image.height);
  auto s = static_cast<std::size_t>(side);
  auto across = triangle_weights(w, s);
  auto down = triangle_weights(h, s);
  std::vector<float> middle(h * s * 3);
  for (std::size_t y = 0; y < h; ++y) {
    const unsigned char* row = image.rgb + y * w * 3;
    for (std::size_t x = 0; x < s; ++x) {
      for (int c = 0; c < 3; ++c) {
        float sum = 0;
        for (std::size_t k = 0; k < across[x].weights.size(); ++k) {
          sum += row[(across[x].first + k) * 3 + c] * across[x].weights[k];
        }
        middle[(y * s + x) * 3 + c] = round_half_away(sum);
      }
    }
  }
  std::vector<unsigned char> out(s * s * 3);
  for (std::size_t y = 0; y < s; ++y) {
    for (std::size_t x = 0; x < s; ++x) {
      for (int c = 0; c < 3; ++c) {
        float sum = 0;
        for (std::size_t k = 0; k < down[y].weights.size(); ++k) {
          sum += middle[((down[y].first + k) * s + x) * 3 + c] * down[y].weights[k];
        }
        out[(y * s + x) * 3 + c] = static_cast<unsigned char>(std::clamp(round_half_away(sum), 0.0f, 255.0f));
      }
    }
  }
  return out;
}

std::optional<std::vector<unsigned char>> cover(const ostrel_photo_image& image, int side) {
  if (!native::pictures_ready()) return std::nullopt;
  std::size_t bytes = static_cast<std::size_t>(image.width) * image.height * 3;
  VipsImage* in = vips_image_new_from_memory(image.rgb, bytes, image.width, image.height, 3, VIPS_FORMAT_UCHAR);
  if (in == nullptr) return std::nullopt;
  VipsImage* out = nullptr;
  int rc = vips_thumbnail_image(in, &out, side, "height", side, "size", VIPS_SIZE_BOTH,
                                "crop", VIPS_INTERESTING_CENTRE, nullptr);
  g_object_unref(in);
  if (rc != 0) {
    vips_error_clear();
    return std::nullopt;
  }
  std::size_t size = 0;
  void* memory = vips_image_write_to_memory(out, &size);
  bool fits = vips_image_get_width(out) == side && vips_image_get_height(out) == side && vips_image_get_bands(out) == 3;
  g_object_unref(out);
  if (memory == nullptr) return std::nullopt;
  std::vector<unsigned char> pixels(static_cast<unsigned char*>(memory), static_cast<unsigned char*>(memory) + size);
  g_free(memory);
  if (!fits) return std::nullopt;
  return pixels;
}

}  // namespace

std::vector<TriangleEntry> triangle_weights(std::size_t from, std::size_t to) {
  std::vector<TriangleEntry> out;
  if (to == 0) return out;
  double scale = static_cast<double>(from) / static_cast<double>(to);
  double support = std::max(1.0, scale);
  out.reserve(to);
  for (std::size_t i = 0; i < to; ++i) {
    double center = (static_cast<double>(i) + 0.5) * scale;
    auto first = static_cast<std::size_t>(std::max(0.0, std::trunc(center - support + 0.5)));
    auto last = static_cast<std::size_t>(std::min(static_cast<double>(from), std::trunc(center + support + 0.5)));
    TriangleEntry entry{first, {}};
    float sum = 0;
    for (std::size_t k = first; k < last; ++k) {
      float w = static_cast<float>(1.0 - std::abs((static_cast<double>(k) + 0.5 - center) / support));
      w = std::max(w, 0.0f);
      entry.weights.push_back(w);
      sum += w;
    }
    if (sum > 0) {
      for (float& w : entry.weights) w /= sum;
    }
    if (from == 0) entry.first = 0;
    out.push_back(std::move(entry));
  }
  return out;
}

std::expected<std::vector<unsigned char>, EmbeddingError> square_pixels(const ostrel_photo_image& image, int side,
                                                                        const std::optional<std::string>& fit) {
  if (image.width < 1 || image.height < 1 || image.rgb == nullptr || side < 1) {
    return std::unexpected(EmbeddingError::pixels);
  }
  if (fit && *fit == "squash") return squash(image, side);
  auto filled = cover(image, side);
  if (!filled) return std::unexpected(EmbeddingError::pixels);
  return *filled;
}

std::string runtime_version() { return Ort::GetVersionString(); }

std::expected<void, std::string> compile_onnx(const std::filesystem::path& model, const std::filesystem::path& out) {
  try {
    Ort::SessionOptions options = session_options();
    options.SetOptimizedModelFilePath(out.c_str());
    Ort::Session session(environment(), model.c_str(), options);
  } catch (const Ort::Exception&) {
    return std::unexpected("compilation");
  }
  std::error_code ec;
  if (!std::filesystem::exists(out, ec)) return std::unexpected("compilation");
  return {};
}

ClipModel::~ClipModel() = default;

std::expected<std::shared_ptr<ClipModel>, std::string> ClipModel::open(const PhotoModelManifest& manifest,
                                                                       const CompiledModels& compiled,
                                                                       const std::filesystem::path& tokenizer_file) {
  std::shared_ptr<ClipModel> model(new ClipModel());
  try {
    Ort::SessionOptions options = session_options();
    model->image_ = std::make_unique<Ort::Session>(environment(), compiled.image.c_str(), options);
    model->text_ = std::make_unique<Ort::Session>(environment(), compiled.text.c_str(), options);
  } catch (const Ort::Exception&) {
    return std::unexpected("encoder");
  }
  if (manifest.tokenizer_kind && *manifest.tokenizer_kind == "gemma") {
    auto t = SentencePieceTokenizer::load_file(tokenizer_file, manifest.context_length.value_or(kGemmaDefaultLength));
    if (!t) return std::unexpected("tokenizer");
    model->tokenizer_ = std::move(*t);
  } else {
    std::error_code ec;
    auto size = std::filesystem::file_size(tokenizer_file, ec);
    if (ec || size > kMaxTokenizerBytes) return std::unexpected("tokenizer");
    std::ifstream in(tokenizer_file, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto t = ClipTokenizer::load(data);
    if (!t) return std::unexpected("tokenizer");
    model->tokenizer_ = std::move(*t);
  }
  model->id_ = manifest.id;
  model->dimension_ = manifest.dimension;
  model->image_side_ = manifest.image_side;
  model->prompts_ = manifest.prompts;
  model->image_fit_ = manifest.image_fit;
  return model;
}

std::expected<std::vector<float>, EmbeddingError> ClipModel::run(Ort::Session& session, std::mutex& lock,
                                                                 const char* input, void* data, std::size_t bytes,
                                                                 int element_type, std::vector<std::int64_t> shape) {
  try {
    auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    Ort::Value tensor = Ort::Value::CreateTensor(memory, data, bytes, shape.data(), shape.size(),
                                                 static_cast<ONNXTensorElementDataType>(element_type));
    const char* inputs[] = {input};
    const char* outputs[] = {kOutputName};
    std::vector<Ort::Value> results;
    {
      std::lock_guard guard(lock);
      results = session.Run(Ort::RunOptions{nullptr}, inputs, &tensor, 1, outputs, 1);
    }
    if (results.size() != 1 || !results[0].IsTensor()) return std::unexpected(EmbeddingError::output);
    auto info = results[0].GetTensorTypeAndShapeInfo();
    std::size_t count = info.GetElementCount();
    std::vector<float> values(count);
    switch (info.GetElementType()) {
      case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: {
        const float* p = results[0].GetTensorData<float>();
        values.assign(p, p + count);
        break;
      }
      case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16: {
        const Ort::Float16_t* p = results[0].GetTensorData<Ort::Float16_t>();
        for (std::size_t i = 0; i < count; ++i) values[i] = p[i].ToFloat();
        break;
      }
      case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: {
        const double* p = results[0].GetTensorData<double>();
        for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<float>(p[i]);
        break;
      }
      default: return std::unexpected(EmbeddingError::output);
    }
    if (static_cast<std::int64_t>(count) != dimension_) return std::unexpected(EmbeddingError::dimension);
    return normalized(std::move(values));
  } catch (const Ort::Exception&) {
    return std::unexpected(EmbeddingError::prediction);
  }
}

std::expected<std::vector<float>, EmbeddingError> ClipModel::embed_image(const ostrel_photo_image& image) {
  auto side = static_cast<int>(image_side_);
  auto pixels = square_pixels(image, side, image_fit_);
  if (!pixels) return std::unexpected(pixels.error());
  std::size_t plane = static_cast<std::size_t>(side) * side;
  std::vector<float> input(plane * 3);
  for (std::size_t i = 0; i < plane; ++i) {
    for (std::size_t c = 0; c < 3; ++c) input[c * plane + i] = (*pixels)[i * 3 + c];
  }
  return run(*image_, image_lock_, "image", input.data(), input.size() * sizeof(float),
             ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, {1, 3, side, side});
}

std::expected<std::vector<float>, EmbeddingError> ClipModel::embed_text(std::string_view text) {
  std::vector<std::vector<float>> vectors;
  for (const auto& prompt : prompts_) {
    std::string filled;
    for (std::size_t at = 0;;) {
      auto hole = prompt.find("{q}", at);
      if (hole == std::string::npos) {
        filled += prompt.substr(at);
        break;
      }
      filled += prompt.substr(at, hole - at);
      filled += text;
      at = hole + 3;
    }
    auto ids = tokenizer_->tokenize(filled);
    auto vector = run(*text_, text_lock_, "input_ids", ids.data(), ids.size() * sizeof(std::int32_t),
                      ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32, {1, static_cast<std::int64_t>(ids.size())});
    if (!vector) return vector;
    vectors.push_back(std::move(*vector));
  }
  return mean_normalized(vectors);
}

}  // namespace ostrel::photo_index
