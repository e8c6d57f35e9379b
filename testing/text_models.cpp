#include "testing/text_models.h"

#include <fstream>
#include <random>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <onnx/onnx_pb.h>

#include "core/crypto.h"

namespace ostrel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::vector<std::string> vocabulary() {
  std::vector<std::string> out = {"[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"};
  for (char c = 'a'; c <= 'z'; ++c) out.push_back(std::string(1, c));
  for (char c = 'a'; c <= 'z'; ++c) out.push_back("##" + std::string(1, c));
  for (char c = '0'; c <= '9'; ++c) out.push_back(std::string(1, c));
  for (const char* p : {".", ",", "'", "!", "?", "-"}) out.push_back(p);
  for (const auto& w : text_model_words()) out.push_back(w);
  return out;
}

void value_info(onnx::ValueInfoProto* info, const std::string& name, int type, const std::vector<std::string>& dims) {
  info->set_name(name);
  auto* tensor = info->mutable_type()->mutable_tensor_type();
  tensor->set_elem_type(type);
  for (const auto& d : dims) {
    auto* dim = tensor->mutable_shape()->add_dim();
    if (!d.empty() && d.find_first_not_of("0123456789") == std::string::npos) {
      dim->set_dim_value(std::stoll(d));
    } else {
      dim->set_dim_param(d);
    }
  }
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

const std::vector<std::string>& text_model_words() {
  static const std::vector<std::string> words = {
      "apple", "pie", "recipe", "banana", "bread", "cherry", "tart", "notes", "meeting", "monday",
      "tuesday", "budget", "report", "garden", "tomato", "line", "text", "the", "a", "of",
      "and", "to", "in", "is", "for", "on", "with", "words", "new", "old"};
  return words;
}

std::map<std::string, std::string> write_text_embedding_model(const fs::path& folder) {
  fs::create_directories(folder);
  const auto vocab = vocabulary();
  const auto rows = static_cast<std::int64_t>(vocab.size());
  const int d = kTextModelDimension;

  onnx::ModelProto model;
  model.set_ir_version(8);
  model.set_producer_name("ostrel-test-models");
  auto* opset = model.add_opset_import();
  opset->set_domain("");
  opset->set_version(13);
  auto* g = model.mutable_graph();
  g->set_name("minilm_shaped");
  for (const char* input : {"input_ids", "attention_mask", "token_type_ids"}) {
    value_info(g->add_input(), input, onnx::TensorProto::INT64, {"batch", "sequence"});
  }
  value_info(g->add_output(), "last_hidden_state", onnx::TensorProto::FLOAT, {"batch", "sequence", std::to_string(d)});

  std::mt19937 random(54);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  auto* words = g->add_initializer();
  words->set_name("word_rows");
  words->set_data_type(onnx::TensorProto::FLOAT);
  words->add_dims(rows);
  words->add_dims(d);
  for (std::int64_t i = 0; i < rows * d; ++i) words->add_float_data(noise(random));
  // The two token types shift every state a little, as BERT's type rows do.
  auto* types = g->add_initializer();
  types->set_name("type_rows");
  types->set_data_type(onnx::TensorProto::FLOAT);
  types->add_dims(2);
  types->add_dims(d);
  for (int i = 0; i < 2 * d; ++i) types->add_float_data(0.01f * noise(random));

  auto node = [&](const std::string& op, std::vector<std::string> inputs, const std::string& output) {
    auto* n = g->add_node();
    n->set_op_type(op);
    for (const auto& i : inputs) n->add_input(i);
    n->add_output(output);
  };
  node("Gather", {"word_rows", "input_ids"}, "word_states");
  node("Gather", {"type_rows", "token_type_ids"}, "type_states");
  node("Add", {"word_states", "type_states"}, "last_hidden_state");
  {
    std::ofstream out(folder / "model.onnx", std::ios::binary | std::ios::trunc);
    if (!model.SerializeToOstream(&out)) throw std::runtime_error("cannot write " + (folder / "model.onnx").string());
  }

  json ids = json::object();
  for (std::size_t i = 0; i < vocab.size(); ++i) ids[vocab[i]] = i;
  json tokenizer = {
      {"version", "1.0"},
      {"normalizer", {{"type", "BertNormalizer"}, {"lowercase", true}, {"strip_accents", nullptr},
                      {"clean_text", true}, {"handle_chinese_chars", true}}},
      {"pre_tokenizer", {{"type", "BertPreTokenizer"}}},
      {"model", {{"type", "WordPiece"}, {"unk_token", "[UNK]"}, {"continuing_subword_prefix", "##"},
                 {"max_input_chars_per_word", 100}, {"vocab", ids}}}};
  std::ofstream(folder / "tokenizer.json", std::ios::binary | std::ios::trunc) << tokenizer.dump();
  json config = {{"model_type", "bert"}, {"hidden_size", d}, {"vocab_size", rows}, {"max_position_embeddings", 512}};
  std::ofstream(folder / "config.json", std::ios::binary | std::ios::trunc) << config.dump(2);

  std::map<std::string, std::string> digests;
  for (const char* f : {"model.onnx", "tokenizer.json", "config.json"}) digests[f] = crypto::sha256_hex(file_text(folder / f));
  return digests;
}

}  // namespace ostrel::testing
