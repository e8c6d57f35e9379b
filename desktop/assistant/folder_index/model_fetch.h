// Finds the text-embedding model's folder, fetching the model on first use.
//
// A folder named by the `text_embedding_model` setting is used as it is,
// without a fetch. Otherwise the model lives in the cache folder, under
// `text-embedding/<revision>/`: the files `model.onnx`, `tokenizer.json`
// and `config.json` of one pinned revision of all-MiniLM-L6-v2's ONNX
// repository. A file missing there is fetched from the model host (https;
// plain http only to this computer's loopback interface) into
// `<file>.part`, resumed from what an earlier cut attempt left, then checked
// against its digest and only then renamed into place; a file under its own
// name is therefore always one that passed its check.
//
// Every file is checked before it is used: against the digest of the
// `text_embedding_model_digests` setting, else the one this program pins,
// else the one the repository's listing gives for that revision (its
// SHA-256, or for a file outside large-file storage its Git blob id). A
// file with no digest from any of them is not fetched. A file that fails
// its check is deleted and the fetch answers "The text-embedding model
// could not be verified"; a fetch that cannot reach the host, is refused,
// runs out of time or is stopped answers "The text-embedding model is not
// installed", keeping what it got for the next attempt. Fetches take turns
// (a lock file beside the revisions): one that waited finds the files its
// forerunner fetched.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "desktop/assistant/folder_index/embedder.h"

namespace ostrel::folder_index {

inline constexpr char kModelHost[] = "https://huggingface.co";
inline constexpr char kModelRepository[] = "Qdrant/all-MiniLM-L6-v2-onnx";
inline constexpr char kModelRevision[] = "d13954661f83248295ba75c1ed411eef3b7b936e";
inline constexpr char kModelCacheFolder[] = "text-embedding";
inline constexpr char kModelUnverifiedText[] = "The text-embedding model could not be verified";

// The files fetched, in order.
const std::vector<std::string>& model_files();

struct ModelSource {
  std::optional<std::filesystem::path> folder;  // used instead of the cache, without a fetch
  std::optional<std::filesystem::path> cache;   // the application cache folder; none: nothing to fetch into
  std::string host = kModelHost;                // the base address of the model host
  std::map<std::string, std::string> digests;   // file name → SHA-256 in lower-case hex
};

struct FetchLimits {
  std::chrono::seconds connect{20};
  std::chrono::seconds idle{60};         // a transfer with no byte for this long breaks off
  std::chrono::seconds whole{30 * 60};   // one file's request, all attempts together
  std::uint64_t max_file_bytes = 1ull << 30;
  int attempts = 3;                      // per file; each later one resumes the cut one
};

// `stopped` is asked while bytes arrive.
Result<std::filesystem::path> model_folder(const ModelSource& source, const FetchLimits& limits = {},
                                           const StopTest& stopped = [] { return false; });

// The indexer factory over `source`: each call finds the folder (fetching
// it when needed) and loads the model.
IndexerFactory model_indexers(ModelSource source);

// Ends the program's fetches at shutdown: `model_indexers` fetches stop
// soon after, keeping what they got.
void stop_model_fetches();

}  // namespace ostrel::folder_index
