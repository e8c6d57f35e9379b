// The verified download of a photo model: every file of the manifest is
// fetched into the staging folder, resumed with a byte range after a cut,
// retried with capped back-off while attempts bring new bytes, checked
// against its size and SHA-256, and the staging folder becomes the
// installed model with one rename. A file that fails its check is deleted
// alone; everything else stays for the next run to resume.
//
// The stop test is asked at least every poll interval while a request waits
// for its answer or its body, and during every back-off wait, so a pause
// ends the run within a fraction of a second. A request that brings no
// byte for the idle limit, headers included, is given up and retried.
// Redirects are followed by hand: https only (plain http only to this
// computer's loopback address, for tests), at most four, each to a host the
// source accepts.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "photo-model/manifest.h"
#include "photo-model/store.h"

namespace ostrel::photo_model {

struct Progress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool verifying = false;
};

struct Limits {
  std::chrono::milliseconds connect{30'000};
  std::chrono::milliseconds poll{250};          // the longest wait between stop tests
  std::chrono::milliseconds idle{60'000};       // no byte for this long: the attempt is retried
  std::chrono::milliseconds retry_delay{2'000};  // the unit of the back-off
  std::chrono::milliseconds max_backoff{60'000};
  std::chrono::milliseconds backoff_slice{100};
  int fruitless_attempts = 6;                   // in a row at one file: "network"
  int max_redirects = 4;
  std::uint64_t free_margin = 268'435'456;      // beyond twice the model, less what is staged
  // How the back-off waits; tests pass a clock of their own.
  std::function<void(std::chrono::milliseconds)> sleep;
};

struct Source {
  std::string base;  // the address prefix before the revision, ending in "/"
  std::function<bool(std::string_view host)> allowed_host;
  bool https_only = true;
  Limits limits;

  std::string url(const Manifest& manifest, const std::string& path) const {
    return base + manifest.revision + "/" + path;
  }
};

// Accepts `host` when it is `domain` or ends with "." + `domain`.
bool host_within(std::string_view host, std::string_view domain);

using StopTest = std::function<bool()>;
using ProgressSink = std::function<void(const Progress&)>;

// Blocking: run it off the event loop.
Result<std::filesystem::path> run(const Source& source, const Store& store, const Manifest& manifest,
                                  const StopTest& stop, const ProgressSink& progress);

}  // namespace ostrel::photo_model
