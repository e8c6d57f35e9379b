// The state of the shared account screen: at most one child web view inside
// `main` showing the owner's account web app, and the web session it is
// signed in with.
//
// The view lock (asynchronous) guards `ViewState`; commands hold it for
// their whole run. The child's handlers never take it: they share only the
// `ViewFlags` (atomic) and the `ChildShared` record, whose nonce and load
// clock sit behind short blocking locks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/bytes.h"
#include "desktop/app/async_lock.h"

namespace ostrel::shared_web {

inline constexpr char kChildLabel[] = "ostrel-shared-web";

struct ViewFlags {
  std::atomic<bool> visible{false};  // the interface wants the child shown
  std::atomic<bool> ready{false};    // the probe said "ready" for the page now loaded
};

// When the session probe runs: once for each document the child shows and
// each nonce. The document-ready signal and the end of the load both ask for
// it, in either order. A load that starts meanwhile changes nothing until it
// commits: WebKit reports a load start for a navigation that may still be
// refused or fail (the document-ready and session callbacks are navigations
// the page starts itself), while the document already probed stays. A fresh
// nonce (the child was sent to another page) probes the document it finds,
// so that a page left in place by a failed load is confirmed again.
class ProbeGate {
 public:
  // A load committed: a new document, not probed yet.
  void committed() {
    std::lock_guard guard(lock_);
    ++document_;
  }
  // Whether to probe the current document with `nonce`; true once for each
  // document and nonce.
  bool take(const std::string& nonce) {
    std::lock_guard guard(lock_);
    if (probed_ && probed_->first == document_ && probed_->second == nonce) return false;
    probed_.emplace(document_, nonce);
    return true;
  }

 private:
  std::mutex lock_;
  std::uint64_t document_ = 0;
  std::optional<std::pair<std::uint64_t, std::string>> probed_;
};

// What the child's handlers share with the commands.
struct ChildShared {
  std::string owner;
  std::shared_ptr<ViewFlags> flags;
  std::mutex nonce_lock;
  std::string nonce;
  // Behind `clock_lock`: when the last load started and how long it took
  // once it finished, whether the document shown has drawn since it
  // committed, whether that load's time was reported, and the HTTP status
  // of an error answer the document is (none for a page). A load's time is
  // reported only once its page has drawn; an error answer's at once, as
  // such, and it is never shown.
  std::mutex clock_lock;
  std::chrono::steady_clock::time_point load_started;
  std::optional<std::int64_t> load_ms;
  bool painted = false;
  bool reported = false;
  std::optional<unsigned> failed_status;
  ProbeGate probes;

  std::string current_nonce() {
    std::lock_guard guard(nonce_lock);
    return nonce;
  }
};

struct Session {
  std::string owner;
  std::string url;           // the address the child was last asked to show
  std::string logout_token;  // ends the web session at the account service
  std::shared_ptr<ViewFlags> flags;

  Session() = default;
  Session(Session&&) = default;
  Session& operator=(Session&&) = default;
  ~Session() { wipe(logout_token); }
};

struct ViewState {
  std::optional<Session> session;
  bool locked = false;  // set while the account changes; the commands refuse
};

struct SharedWebState {
  app::AsyncLock lock;  // the view lock
  ViewState view;
};

}  // namespace ostrel::shared_web
