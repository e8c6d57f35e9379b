// A photo model folder's manifest, `model.json`: what the analysis engine
// reads of it, whether it is acceptable, the check of every listed file
// against its SHA-256, and the compiled copies of its two encoders kept in a
// cache folder, one folder per model version and runtime version ("<id>-<24
// hex digits>", holding image.onnx, text.onnx and, written last, `complete`).
// The compiled copies are the runtime's optimised graphs, which another
// version of the runtime may not open: the runtime's version is part of the
// copy's name, so an upgrade builds new copies and removes the old ones.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::photo_index {

struct PhotoModelManifest {
  std::string id;
  std::int64_t dimension = 0;
  std::int64_t image_side = 0;
  std::string image_model;  // a folder holding model.onnx
  std::string text_model;
  std::string tokenizer;
  std::optional<std::string> image_fit;       // "squash" or "cover"
  std::optional<std::string> tokenizer_kind;  // "clip" or "gemma"
  std::optional<std::int64_t> context_length;
  std::vector<std::string> prompts;
  std::map<std::string, std::string> files;  // relative path -> SHA-256 hex, in key order

  // None when the text is not JSON or a required key is missing or of the
  // wrong type.
  static std::optional<PhotoModelManifest> decode(std::string_view text);
  bool valid() const;
  std::string fingerprint() const;  // 24 lowercase hexadecimal digits
};

struct ManifestFailure {
  enum Kind { missing, checksum, compile } kind;
  std::string detail;  // the file's relative path, or what failed
};

// Checks every listed file in key order; the first one that cannot be
// opened or whose digest differs ends the check.
std::expected<void, ManifestFailure> verify(const PhotoModelManifest& manifest, const std::filesystem::path& folder);

// Builds one compiled encoder from `model` at `out`; the text says what
// failed.
using CompileStep = std::function<std::expected<void, std::string>(const std::filesystem::path& model,
                                                                   const std::filesystem::path& out)>;

struct CompiledModels {
  std::filesystem::path image;
  std::filesystem::path text;
  bool reused = false;  // an earlier build's complete copy
};

// A complete compiled copy for this runtime version is reused as it is;
// otherwise the files are verified, both encoders compiled into a fresh
// folder, `complete` written last, and older versions of the same id (and
// copies of other runtime versions) removed.
std::expected<CompiledModels, ManifestFailure> compiled(const PhotoModelManifest& manifest,
                                                        const std::filesystem::path& source,
                                                        const std::filesystem::path& cache, const CompileStep& compile,
                                                        std::string_view runtime);

// The name of the compiled copy's folder for a runtime version.
std::string copy_name(const PhotoModelManifest& manifest, std::string_view runtime);

// Removes one compiled copy, so that the next build makes it afresh.
void remove_copy(const CompiledModels& copy);

// Removes every compiled copy of `id` (only folders named id, "-" and 24
// hexadecimal digits: "clip" leaves "clip-large-…" alone); true when one was
// found.
bool remove_compiled(std::string_view id, const std::filesystem::path& cache);

// A relative path with no ".." part that does not begin with "/".
bool safe_relative_path(std::string_view path);

}  // namespace ostrel::photo_index
