#include "native/photo_index/model_manifest.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <system_error>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

namespace ostrel::photo_index {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::size_t kHashChunk = 4'194'304;
constexpr std::size_t kFingerprintBytes = 12;
constexpr std::size_t kIdMost = 64;
constexpr const char* kCompleteName = "complete";
constexpr const char* kImageName = "image.onnx";
constexpr const char* kTextName = "text.onnx";
constexpr const char* kModelFile = "model.onnx";

std::string hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0xF]);
  }
  return out;
}

struct DigestFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

std::optional<std::string> file_digest(const fs::path& path, bool& opened) {
  std::ifstream in(path, std::ios::binary);
  opened = static_cast<bool>(in);
  if (!in) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::vector<char> chunk(kHashChunk);
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), chunk.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return std::nullopt;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &size);
  return hex(digest, size);
}

std::string text_digest(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  return hex(digest, size);
}

bool lower_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Required keys must be there with their type; null counts as absent for
// the optional ones.
template <typename T>
bool required(const json& object, const char* key, T& into) {
  auto it = object.find(key);
  if (it == object.end()) return false;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return false;
  } else {
    if (!it->is_number_integer()) return false;
  }
  into = it->get<T>();
  return true;
}

template <typename T>
bool optional_key(const json& object, const char* key, std::optional<T>& into) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return false;
  } else {
    if (!it->is_number_integer()) return false;
  }
  into = it->get<T>();
  return true;
}

bool id_allowed(std::string_view id) {
  if (id.empty() || id.size() > kIdMost) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
  });
}

bool is_version_folder(std::string_view name, std::string_view id) {
  if (name.size() != id.size() + 1 + kFingerprintBytes * 2 || !name.starts_with(id) || name[id.size()] != '-') {
    return false;
  }
  auto digits = name.substr(id.size() + 1);
  return std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

bool safe_relative_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return path.find('\0') == std::string_view::npos;
}

std::optional<PhotoModelManifest> PhotoModelManifest::decode(std::string_view text) {
  auto object = json::parse(text, nullptr, false);
  if (!object.is_object()) return std::nullopt;
  PhotoModelManifest m;
  if (!required(object, "id", m.id) || !required(object, "dimension", m.dimension) ||
      !required(object, "imageSide", m.image_side) || !required(object, "imageModel", m.image_model) ||
      !required(object, "textModel", m.text_model) || !required(object, "tokenizer", m.tokenizer) ||
      !optional_key(object, "imageFit", m.image_fit) || !optional_key(object, "tokenizerKind", m.tokenizer_kind) ||
      !optional_key(object, "contextLength", m.context_length)) {
    return std::nullopt;
  }
  auto prompts = object.find("prompts");
  if (prompts == object.end() || !prompts->is_array()) return std::nullopt;
  for (const auto& p : *prompts) {
    if (!p.is_string()) return std::nullopt;
    m.prompts.push_back(p.get<std::string>());
  }
  auto files = object.find("files");
  if (files == object.end() || !files->is_object()) return std::nullopt;
  for (const auto& [key, value] : files->items()) {
    if (!value.is_string()) return std::nullopt;
    m.files[key] = value.get<std::string>();
  }
  return m;
}

bool PhotoModelManifest::valid() const {
  if (!id_allowed(id)) return false;
  if (dimension < 16 || dimension > 4096 || image_side < 32 || image_side > 1024) return false;
  // The graph the engine loads from each encoder's folder is checked like
  // every other file: it must be listed with its digest.
  for (const auto& folder : {image_model, text_model}) {
    if (!safe_relative_path(folder) || !files.contains(folder + "/" + kModelFile)) return false;
  }
  if (!safe_relative_path(tokenizer) || !files.contains(tokenizer)) return false;
  if (image_fit && *image_fit != "cover" && *image_fit != "squash") return false;
  if (tokenizer_kind && *tokenizer_kind != "clip" && *tokenizer_kind != "gemma") return false;
  if (context_length && *context_length < 2) return false;
  if (prompts.empty()) return false;
  for (const auto& p : prompts) {
    if (p.find("{q}") == std::string::npos) return false;
  }
  for (const auto& [key, value] : files) {
    if (!safe_relative_path(key) || value.size() != 64) return false;
  }
  return true;
}

std::string PhotoModelManifest::fingerprint() const {
  std::string text;
  for (const auto& [key, value] : files) {
    if (!text.empty()) text += '\n';
    text += key + "=" + value;
  }
  text += "\n" + id + "\n" + std::to_string(dimension) + "\n" + image_model + "\n" + text_model + "\n" + tokenizer;
  return text_digest(text).substr(0, kFingerprintBytes * 2);
}

std::expected<void, ManifestFailure> verify(const PhotoModelManifest& manifest, const fs::path& folder) {
  for (const auto& [key, value] : manifest.files) {
    bool opened = false;
    auto digest = file_digest(folder / key, opened);
    if (!opened) return std::unexpected(ManifestFailure{ManifestFailure::missing, key});
    std::string wanted = value;
    std::transform(wanted.begin(), wanted.end(), wanted.begin(), [](unsigned char c) { return std::tolower(c); });
    if (!digest || *digest != wanted || !lower_hex(wanted)) {
      return std::unexpected(ManifestFailure{ManifestFailure::checksum, key});
    }
  }
  return {};
}

std::string copy_name(const PhotoModelManifest& manifest, std::string_view runtime) {
  const std::string key = manifest.fingerprint() + "\nruntime " + std::string(runtime);
  return manifest.id + "-" + text_digest(key).substr(0, kFingerprintBytes * 2);
}

void remove_copy(const CompiledModels& copy) {
  std::error_code ignored;
  fs::remove_all(copy.image.parent_path(), ignored);
}

std::expected<CompiledModels, ManifestFailure> compiled(const PhotoModelManifest& manifest, const fs::path& source,
                                                        const fs::path& cache, const CompileStep& compile,
                                                        std::string_view runtime) {
  std::string name = copy_name(manifest, runtime);
  fs::path copy = cache / name;
  CompiledModels out{copy / kImageName, copy / kTextName};
  std::error_code ec;
  if (fs::exists(copy / kCompleteName, ec) && fs::exists(out.image, ec) && fs::exists(out.text, ec)) {
    out.reused = true;
    return out;
  }
  if (auto checked = verify(manifest, source); !checked) return std::unexpected(checked.error());

  auto fail = [&](std::string what) {
    std::error_code ignored;
    fs::remove_all(copy, ignored);
    return std::unexpected(ManifestFailure{ManifestFailure::compile, std::move(what)});
  };
  fs::remove_all(copy, ec);
  fs::create_directories(copy, ec);
  if (ec) return fail("folder");
  fs::permissions(cache, fs::perms::owner_all, ec);
  fs::permissions(copy, fs::perms::owner_all, ec);
  if (auto built = compile(source / manifest.image_model / kModelFile, out.image); !built) return fail(built.error());
  if (auto built = compile(source / manifest.text_model / kModelFile, out.text); !built) return fail(built.error());
  {
    fs::path partial = copy / (std::string(kCompleteName) + ".partial");
    std::ofstream marker(partial, std::ios::binary | std::ios::trunc);
    marker << manifest.fingerprint() << "\n" << runtime;
    marker.close();
    if (!marker) return fail("marker");
    fs::rename(partial, copy / kCompleteName, ec);
    if (ec) return fail("marker");
  }
  for (fs::directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().filename().string();
    if (entry != name && is_version_folder(entry, manifest.id)) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
  return out;
}

bool remove_compiled(std::string_view id, const fs::path& cache) {
  bool found = false;
  std::error_code ec;
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_version_folder(it->path().filename().string(), id)) doomed.push_back(it->path());
  }
  for (const auto& path : doomed) {
    found = true;
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  return found;
}

}  // namespace ostrel::photo_index
