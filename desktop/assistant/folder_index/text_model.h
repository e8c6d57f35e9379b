// The on-device text-embedding model: all-MiniLM-L6-v2 in its ONNX form on
// ONNX Runtime, with its WordPiece tokenizer. A model folder holds
// `model.onnx` and `tokenizer.json`; the model takes "input_ids" and
// "attention_mask" (and "token_type_ids" where it declares them), int64
// [batch, n], and answers its token states, float [batch, n, 384], as its
// first output. A text's vector is the mean of its token states over the
// attention mask, scaled to unit length. The model runs over at most 16
// texts at a time, padded to the longest of them; padding never changes a
// text's vector.
//
// Opening refuses a folder whose files are missing, too large, or not this
// model's kind, with "The text-embedding model could not be loaded".
#pragma once

#include <filesystem>
#include <memory>

#include "desktop/assistant/folder_index/embedder.h"

namespace ostrel::folder_index {

inline constexpr char kModelFile[] = "model.onnx";
inline constexpr char kTokenizerFile[] = "tokenizer.json";
inline constexpr char kModelUnloadableText[] = "The text-embedding model could not be loaded";
inline constexpr std::uintmax_t kMaxTokenizerBytes = 64u << 20;

// Loads the model of `folder` for one command.
Result<std::unique_ptr<Indexer>> open_text_model(const std::filesystem::path& folder);

}  // namespace ostrel::folder_index
