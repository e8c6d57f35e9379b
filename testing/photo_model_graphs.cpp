// The ONNX graphs of the test photo models, written with ONNX's own
// protocol-buffers classes.
#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <random>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <onnx/onnx_pb.h>

#include "core/crypto.h"
#include "testing/photo_models.h"

namespace ostrel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::vector<std::pair<std::string, std::array<float, 3>>> kColours = {
    {"red", {1, 0, 0}},      {"orange", {1, 0.5f, 0}}, {"yellow", {1, 1, 0}},     {"green", {0, 1, 0}},
    {"blue", {0, 0, 1}},     {"purple", {0.5f, 0, 0.5f}}, {"pink", {1, 0.75f, 0.8f}}, {"brown", {0.6f, 0.3f, 0.1f}},
    {"black", {0, 0, 0}},    {"white", {1, 1, 1}},     {"gray", {0.5f, 0.5f, 0.5f}}};
const std::vector<std::string> kPromptWords = {"a", "photo", "of"};

void value_info(onnx::ValueInfoProto* info, const std::string& name, int type, const std::vector<std::int64_t>& dims,
                const std::string& free_dim = "") {
  info->set_name(name);
  auto* tensor = info->mutable_type()->mutable_tensor_type();
  tensor->set_elem_type(type);
  auto* shape = tensor->mutable_shape();
  for (auto d : dims) {
    auto* dim = shape->add_dim();
    if (d < 0) {
      dim->set_dim_param(free_dim);
    } else {
      dim->set_dim_value(d);
    }
  }
}

void float_tensor(onnx::GraphProto* graph, const std::string& name, const std::vector<std::int64_t>& dims,
                  const std::vector<float>& values) {
  auto* t = graph->add_initializer();
  t->set_name(name);
  t->set_data_type(onnx::TensorProto::FLOAT);
  for (auto d : dims) t->add_dims(d);
  for (float v : values) t->add_float_data(v);
}

void int64_tensor(onnx::GraphProto* graph, const std::string& name, const std::vector<std::int64_t>& values) {
  auto* t = graph->add_initializer();
  t->set_name(name);
  t->set_data_type(onnx::TensorProto::INT64);
  t->add_dims(static_cast<std::int64_t>(values.size()));
  for (auto v : values) t->add_int64_data(v);
}

onnx::NodeProto* node(onnx::GraphProto* graph, const std::string& op, const std::vector<std::string>& inputs,
                      const std::string& output) {
  auto* n = graph->add_node();
  n->set_op_type(op);
  for (const auto& i : inputs) n->add_input(i);
  n->add_output(output);
  return n;
}

void ints_attribute(onnx::NodeProto* n, const std::string& name, const std::vector<std::int64_t>& values) {
  auto* a = n->add_attribute();
  a->set_name(name);
  a->set_type(onnx::AttributeProto::INTS);
  for (auto v : values) a->add_ints(v);
}

void int_attribute(onnx::NodeProto* n, const std::string& name, std::int64_t value) {
  auto* a = n->add_attribute();
  a->set_name(name);
  a->set_type(onnx::AttributeProto::INT);
  a->set_i(value);
}

onnx::ModelProto model_of(const std::string& name) {
  onnx::ModelProto model;
  model.set_ir_version(8);
  model.set_producer_name("ostrel-test-models");
  auto* opset = model.add_opset_import();
  opset->set_domain("");
  opset->set_version(13);
  model.mutable_graph()->set_name(name);
  return model;
}

void save(const onnx::ModelProto& model, const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!model.SerializeToOstream(&out)) throw std::runtime_error("cannot write " + path.string());
}

// Three orthonormal rows of `dimension` values: colour i goes to the mix of
// axes i and i + 3.
std::vector<float> projection(int dimension) {
  std::vector<float> w(3 * static_cast<std::size_t>(dimension), 0.0f);
  float part = 1.0f / std::sqrt(2.0f);
  for (int c = 0; c < 3; ++c) {
    w[c * dimension + c] = part;
    w[c * dimension + c + 3] = part;
  }
  return w;
}

std::vector<float> colour_vector(const std::array<float, 3>& rgb, const std::vector<float>& w, int dimension) {
  std::vector<float> out(static_cast<std::size_t>(dimension), 0.0f);
  for (int c = 0; c < 3; ++c) {
    for (int d = 0; d < dimension; ++d) out[d] += (rgb[c] - 0.5f) * w[c * dimension + d];
  }
  return out;
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::vector<std::string> write_colour_model(const fs::path& folder, const ColourModelOptions& options) {
  const int d = options.dimension;
  auto w = projection(d);

  auto image = model_of("colour_image");
  auto* ig = image.mutable_graph();
  value_info(ig->add_input(), "image", onnx::TensorProto::FLOAT, {1, 3, options.side, options.side});
  value_info(ig->add_output(), "embedding", onnx::TensorProto::FLOAT, {1, d});
  float_tensor(ig, "scale", {}, {1.0f / 255.0f});
  float_tensor(ig, "half", {}, {0.5f});
  float_tensor(ig, "projection", {3, d}, w);
  auto* mean = node(ig, "ReduceMean", {"image"}, "mean");
  ints_attribute(mean, "axes", {2, 3});
  int_attribute(mean, "keepdims", 0);
  node(ig, "Mul", {"mean", "scale"}, "unit");
  node(ig, "Sub", {"unit", "half"}, "centred");
  node(ig, "MatMul", {"centred", "projection"}, "embedding");
  save(image, folder / "image" / "model.onnx");

  std::vector<std::string> words = kPromptWords;
  for (const auto& [word, rgb] : kColours) words.push_back(word);
  std::map<std::string, std::int32_t> word_ids;
  std::int64_t rows = 0;
  std::string tokenizer_name = "tokenizer.json";
  if (options.tokenizer_kind == "gemma") {
    // Every prefix of every word is a piece, longer ones scoring higher, so
    // that each word merges into its own piece.
    std::vector<SentencePiece> extra;
    std::set<std::string> seen;
    for (const auto& word : words) {
      for (std::size_t n = 2; n <= word.size(); ++n) {
        if (seen.insert(word.substr(0, n)).second) extra.push_back({word.substr(0, n), static_cast<float>(n)});
      }
    }
    auto pieces = sentencepiece_pieces(extra);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      for (const auto& word : words) {
        if (pieces[i].text == word && pieces[i].type == 1) word_ids[word] = static_cast<std::int32_t>(i);
      }
    }
    for (const auto& word : words) {
      if (word.size() == 1) word_ids[word] = 259 + (word[0] - 'a');
    }
    rows = static_cast<std::int64_t>(pieces.size());
    tokenizer_name = "tokenizer.model";
    auto bytes = sentencepiece_model(pieces);
    std::ofstream(folder / tokenizer_name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                  static_cast<std::streamsize>(bytes.size()));
  } else {
    std::string tokenizer = clip_tokenizer_json(words);
    std::ofstream(folder / tokenizer_name, std::ios::binary) << tokenizer;
    auto vocab = json::parse(tokenizer)["model"]["vocab"];
    for (const auto& [token, id] : vocab.items()) rows = std::max<std::int64_t>(rows, id.get<std::int64_t>() + 1);
    for (const auto& word : words) word_ids[word] = clip_word_id(words, word);
  }
  std::vector<float> table(static_cast<std::size_t>(rows * d), 0.0f);
  for (const auto& [word, rgb] : kColours) {
    auto v = colour_vector(rgb, w, d);
    std::copy(v.begin(), v.end(), table.begin() + static_cast<std::ptrdiff_t>(word_ids.at(word)) * d);
  }
  auto text = model_of("colour_text");
  auto* tg = text.mutable_graph();
  value_info(tg->add_input(), "input_ids", onnx::TensorProto::INT32, {1, -1}, "n");
  value_info(tg->add_output(), "embedding", onnx::TensorProto::FLOAT, {1, d});
  float_tensor(tg, "table", {rows, d}, table);
  int64_tensor(tg, "axes", {1});
  node(tg, "Gather", {"table", "input_ids"}, "vectors");
  auto* sum = node(tg, "ReduceSum", {"vectors", "axes"}, "embedding");
  int_attribute(sum, "keepdims", 0);
  save(text, folder / "text" / "model.onnx");

  std::ofstream(folder / "revision.txt") << options.revision;
  std::vector<std::string> files = {"image/model.onnx", "text/model.onnx", tokenizer_name, "revision.txt"};
  json listed = json::object();
  for (const auto& f : files) listed[f] = crypto::sha256_hex(file_text(folder / f));
  json manifest = {{"id", options.id},           {"dimension", d},
                   {"imageSide", options.side},  {"imageModel", "image"},
                   {"textModel", "text"},        {"tokenizer", tokenizer_name},
                   {"imageFit", options.image_fit}, {"tokenizerKind", options.tokenizer_kind},
                   {"prompts", options.prompts}, {"files", listed},
                   {"revision", options.revision}};
  std::ofstream(folder / "model.json") << manifest.dump(2);
  return files;
}

void write_heavy_image_model(const fs::path& path, int side, int width, int layers, int dimension) {
  constexpr int kPatch = 16;
  int patches = (side / kPatch) * (side / kPatch);
  int patch_values = 3 * kPatch * kPatch;
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 0.02f);
  auto weights = [&](std::size_t n) {
    std::vector<float> v(n);
    for (auto& x : v) x = noise(random);
    return v;
  };
  auto model = model_of("heavy_image");
  auto* g = model.mutable_graph();
  value_info(g->add_input(), "image", onnx::TensorProto::FLOAT, {1, 3, side, side});
  value_info(g->add_output(), "embedding", onnx::TensorProto::FLOAT, {1, dimension});
  // [1,3,S,S] -> [1,3,S/16,16,S/16,16] -> [1,S/16,S/16,3,16,16] -> [patches, 768]
  int64_tensor(g, "split_shape", {1, 3, side / kPatch, kPatch, side / kPatch, kPatch});
  int64_tensor(g, "patch_shape", {patches, patch_values});
  node(g, "Reshape", {"image", "split_shape"}, "split");
  auto* turn = node(g, "Transpose", {"split"}, "turned");
  ints_attribute(turn, "perm", {0, 2, 4, 1, 3, 5});
  node(g, "Reshape", {"turned", "patch_shape"}, "patches");
  float_tensor(g, "embed", {patch_values, width}, weights(static_cast<std::size_t>(patch_values) * width));
  node(g, "MatMul", {"patches", "embed"}, "h0");
  std::string h = "h0";
  for (int l = 0; l < layers; ++l) {
    std::string up = "up" + std::to_string(l), down = "down" + std::to_string(l);
    float_tensor(g, up, {width, 4 * width}, weights(static_cast<std::size_t>(width) * 4 * width));
    float_tensor(g, down, {4 * width, width}, weights(static_cast<std::size_t>(width) * 4 * width));
    node(g, "MatMul", {h, up}, "u" + std::to_string(l));
    node(g, "Relu", {"u" + std::to_string(l)}, "r" + std::to_string(l));
    node(g, "MatMul", {"r" + std::to_string(l), down}, "d" + std::to_string(l));
    node(g, "Add", {h, "d" + std::to_string(l)}, "h" + std::to_string(l + 1));
    h = "h" + std::to_string(l + 1);
  }
  auto* pooled = node(g, "ReduceMean", {h}, "pooled");
  ints_attribute(pooled, "axes", {0});
  int_attribute(pooled, "keepdims", 1);
  float_tensor(g, "head", {width, dimension}, weights(static_cast<std::size_t>(width) * dimension));
  node(g, "MatMul", {"pooled", "head"}, "embedding");
  save(model, path);
}

}  // namespace ostrel::testing
