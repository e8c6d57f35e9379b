// A text-embedding model made for tests, shaped like all-MiniLM-L6-v2 in its
// ONNX form, since no model can be fetched here: `model.onnx` takes
// "input_ids", "attention_mask" and "token_type_ids" (int64 [batch, n]) and
// answers "last_hidden_state" (float [batch, n, 384]); `tokenizer.json` is a
// WordPiece tokenizer file; `config.json` says the hidden size.
//
// Each token's hidden state is a fixed pseudo-random row of its id, so a
// text's pooled vector is the mean of its tokens' rows: equal texts give
// equal vectors, texts sharing words lie near each other, and a padding
// position that is not masked out changes the answer.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace ostrel::testing {

inline constexpr int kTextModelDimension = 384;

// The whole words of the test vocabulary, besides the framing tokens, the
// letters and their "##" pieces.
const std::vector<std::string>& text_model_words();

// Writes the three files into `folder`; answers each file's name with its
// SHA-256 in lower-case hex.
std::map<std::string, std::string> write_text_embedding_model(const std::filesystem::path& folder);

}  // namespace ostrel::testing
