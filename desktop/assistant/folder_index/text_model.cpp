#include "desktop/assistant/folder_index/text_model.h"

#include <array>
#include <cmath>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <onnxruntime_cxx_api.h>
#include <spdlog/spdlog.h>

#include "desktop/assistant/folder_index/wordpiece.h"
#include "native/photo_index/onnx_environment.h"

namespace ostrel::folder_index {
namespace {

namespace fs = std::filesystem;

constexpr int kIntraOpThreads = 2;
// Texts per run of the model. A run's attention holds batch × 12 heads ×
// n × n floats: 256 texts of 512 tokens would need over 3 GB at once, 16
// need about 200 MB. Padding never changes a vector, so the split does not
// either.
constexpr std::size_t kTextsPerRun = 16;

// The process shares ONNX Runtime's one environment with the photo engine;
// it lives as long as the process.
Ort::Env& environment() {
  static Ort::Env* env = photo_index::make_kept_environment("ostrel-folder-index");
  return *env;
}

std::optional<std::string> small_file(const fs::path& path, std::uintmax_t limit) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec || size > limit) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return std::nullopt;
  return data;
}

class TextModel : public Indexer {
 public:
  TextModel(WordPiece tokenizer, std::unique_ptr<Ort::Session> session, bool token_types)
      : tokenizer_(std::move(tokenizer)), session_(std::move(session)), token_types_(token_types) {
    output_ = session_->GetOutputNameAllocated(0, allocator_).get();
  }

  Result<std::vector<Vector>> embed(const std::vector<std::string>& texts) override {
    std::vector<Vector> out;
    out.reserve(texts.size());
    for (std::size_t at = 0; at < texts.size(); at += kTextsPerRun) {
      std::vector<std::string> run(texts.begin() + static_cast<std::ptrdiff_t>(at),
                                   texts.begin() + static_cast<std::ptrdiff_t>(std::min(texts.size(), at + kTextsPerRun)));
      auto vectors = embed_run(run);
      if (!vectors) return std::unexpected(vectors.error());
      for (auto& v : *vectors) out.push_back(std::move(v));
    }
    return out;
  }

 private:
  // One run of the model over texts padded to the longest of them.
  Result<std::vector<Vector>> embed_run(const std::vector<std::string>& texts) {
    std::vector<std::vector<std::int64_t>> encoded;
    std::size_t width = 0;
    for (const auto& text : texts) {
      encoded.push_back(tokenizer_.encode(text));
      width = std::max(width, encoded.back().size());
    }
    const std::size_t batch = texts.size();
    std::vector<std::int64_t> ids(batch * width, 0), mask(batch * width, 0), types(batch * width, 0);
    for (std::size_t b = 0; b < batch; ++b) {
      for (std::size_t t = 0; t < encoded[b].size(); ++t) {
        ids[b * width + t] = encoded[b][t];
        mask[b * width + t] = 1;
      }
    }
    try {
      auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
      std::array<std::int64_t, 2> shape{static_cast<std::int64_t>(batch), static_cast<std::int64_t>(width)};
      std::vector<Ort::Value> inputs;
      std::vector<const char*> names{"input_ids", "attention_mask"};
      inputs.push_back(Ort::Value::CreateTensor<std::int64_t>(memory, ids.data(), ids.size(), shape.data(), 2));
      inputs.push_back(Ort::Value::CreateTensor<std::int64_t>(memory, mask.data(), mask.size(), shape.data(), 2));
      if (token_types_) {
        names.push_back("token_type_ids");
        inputs.push_back(Ort::Value::CreateTensor<std::int64_t>(memory, types.data(), types.size(), shape.data(), 2));
      }
      const char* outputs[] = {output_.c_str()};
      auto results = session_->Run(Ort::RunOptions{nullptr}, names.data(), inputs.data(), inputs.size(), outputs, 1);
      if (results.size() != 1 || !results[0].IsTensor()) return std::unexpected(std::string(kNoEmbeddingText));
      auto info = results[0].GetTensorTypeAndShapeInfo();
      auto dims = info.GetShape();
      if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT || dims.size() != 3 ||
          dims[0] != static_cast<std::int64_t>(batch) || dims[1] != static_cast<std::int64_t>(width) ||
          dims[2] != static_cast<std::int64_t>(kDimension)) {
        return std::unexpected(std::string(kNoEmbeddingText));
      }
      return pooled(results[0].GetTensorData<float>(), encoded, width);
    } catch (const Ort::Exception& e) {
      spdlog::warn("the text-embedding model failed: {}", e.what());
      return std::unexpected(std::string(kNoEmbeddingText));
    }
  }

  // The mean of each text's states over its own tokens, at unit length.
  static std::vector<Vector> pooled(const float* states, const std::vector<std::vector<std::int64_t>>& encoded,
                                    std::size_t width) {
    std::vector<Vector> out;
    out.reserve(encoded.size());
    for (std::size_t b = 0; b < encoded.size(); ++b) {
      std::vector<double> sum(kDimension, 0.0);
      const std::size_t n = encoded[b].size();
      for (std::size_t t = 0; t < n; ++t) {
        const float* row = states + (b * width + t) * kDimension;
        for (std::size_t d = 0; d < kDimension; ++d) sum[d] += row[d];
      }
      double norm = 0;
      for (double& v : sum) {
        v /= static_cast<double>(n);
        norm += v * v;
      }
      norm = std::max(std::sqrt(norm), 1e-12);
      Vector v(kDimension);
      for (std::size_t d = 0; d < kDimension; ++d) v[d] = static_cast<float>(sum[d] / norm);
      out.push_back(std::move(v));
    }
    return out;
  }

  WordPiece tokenizer_;
  std::unique_ptr<Ort::Session> session_;
  bool token_types_;
  Ort::AllocatorWithDefaultOptions allocator_;
  std::string output_;
};

}  // namespace

Result<std::unique_ptr<Indexer>> open_text_model(const fs::path& folder) {
  auto tokenizer_text = small_file(folder / kTokenizerFile, kMaxTokenizerBytes);
  if (!tokenizer_text) return std::unexpected(std::string(kModelUnloadableText));
  auto tokenizer = WordPiece::from_tokenizer_json(*tokenizer_text);
  if (!tokenizer) return std::unexpected(std::string(kModelUnloadableText));
  try {
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(kIntraOpThreads);
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_EXTENDED);
    auto session = std::make_unique<Ort::Session>(environment(), (folder / kModelFile).c_str(), options);
    Ort::AllocatorWithDefaultOptions allocator;
    bool ids = false, mask = false, types = false;
    for (std::size_t i = 0; i < session->GetInputCount(); ++i) {
      std::string name = session->GetInputNameAllocated(i, allocator).get();
      if (name == "input_ids") {
        ids = true;
      } else if (name == "attention_mask") {
        mask = true;
      } else if (name == "token_type_ids") {
        types = true;
      } else {
        return std::unexpected(std::string(kModelUnloadableText));
      }
    }
    if (!ids || !mask || session->GetOutputCount() < 1) return std::unexpected(std::string(kModelUnloadableText));
    return std::make_unique<TextModel>(std::move(*tokenizer), std::move(session), types);
  } catch (const Ort::Exception& e) {
    spdlog::warn("the text-embedding model did not load: {}", e.what());
    return std::unexpected(std::string(kModelUnloadableText));
  }
}

}  // namespace ostrel::folder_index
