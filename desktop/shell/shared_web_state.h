// The state of the shared account screen: at most one child web view inside
// `main` showing the owner's account web app, and the web session it is
// signed in with.
//
// The view lock (asynchronous) guards `ViewState`; commands hold it for
// their whole run. The child's handlers never take it: they share only the
// `ViewFlags` (atomic) and the `ChildShared` record, whose page track and
// load clock sit behind short blocking locks.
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

// Which page the child was sent to and which document it shows, and so
// when the session probe runs and which of its reports count. Every page the
// child is sent to gets a fresh nonce, made for that page (its target). The
// document the child shows is probed only when it is that target, once for
// each document and nonce: the document-ready report and the end of the
// load both ask for it, in either order, and a load that ends elsewhere (a
// page left in place by a load that failed or was cancelled) is never taken
// for the page asked. A report counts only with the current nonce and for
// the document that nonce probed. The page asked for is on its way from the
// moment it is asked until the load that its navigation started has ended:
// the view decides and starts that load a while after it was sent there,
// and a load begun before (the first blank document's, the page before's)
// can start and end meanwhile, which does not say that the page asked came
// to nothing.
class PageTrack {
 public:
  // The program sent the child to `target`: it now waits for that page.
  void asked(std::string target, std::string nonce) {
    std::lock_guard guard(lock_);
    target_ = std::move(target);
    nonce_ = std::move(nonce);
    arrived_ = false;
    awaited_ = true;
    decided_ = false;
  }
  // Sending the child to the page asked for failed: no load will bring it.
  void not_sent() {
    std::lock_guard guard(lock_);
    awaited_ = false;
    decided_ = false;
  }
  // A navigation to `target` was let through (the program's own, or one
  // the page started).
  void sent(std::string target, std::string nonce) {
    std::lock_guard guard(lock_);
    target_ = std::move(target);
    nonce_ = std::move(nonce);
    if (awaited_) decided_ = true;
  }
  // A load committed: a new document at `url`, not probed yet.
  void committed(const std::string& url) {
    std::lock_guard guard(lock_);
    ++document_;
    shown_ = url;
    if (target_ && url == *target_) arrived_ = true;
  }
  // A load started (on) or ended. Until the navigation to the page asked
  // for was let through, a load that starts is one begun before it.
  void loading(bool on) {
    std::lock_guard guard(lock_);
    loading_ = on;
    if (on && decided_) awaited_ = decided_ = false;
  }
  // The nonce to probe the current document with: none unless the document
  // is the current nonce's target, and none once it was probed with it.
  std::optional<std::string> take() {
    std::lock_guard guard(lock_);
    if (nonce_.empty() || !target_ || !shown_ || *shown_ != *target_) return std::nullopt;
    if (probed_ && probed_->first == document_ && probed_->second == nonce_) return std::nullopt;
    probed_.emplace(document_, nonce_);
    return nonce_;
  }
  // Whether a report carrying `nonce` is one of the probe of the document
  // shown now, with the current nonce.
  bool current(const std::string& nonce) {
    std::lock_guard guard(lock_);
    return !nonce.empty() && nonce == nonce_ && probed_ && probed_->first == document_ && probed_->second == nonce;
  }
  std::string nonce() {
    std::lock_guard guard(lock_);
    return nonce_;
  }
  // Whether the page the program last asked for (or one it led to) is the
  // document shown: false while it loads and after its load came to nothing.
  bool arrived() {
    std::lock_guard guard(lock_);
    return arrived_;
  }
  // Whether the page asked for came to nothing: not shown, and no load
  // under way or about to start that may still bring it.
  bool lost() {
    std::lock_guard guard(lock_);
    return !arrived_ && !loading_ && !awaited_;
  }

 private:
  std::mutex lock_;
  std::string nonce_;
  std::optional<std::string> target_;
  std::optional<std::string> shown_;  // the address the shown document committed at
  std::uint64_t document_ = 0;
  bool arrived_ = true;
  bool loading_ = false;
  bool awaited_ = false;  // asked for, and its load has not started yet
  bool decided_ = false;  // awaited, and the navigation to it was let through
  std::optional<std::pair<std::uint64_t, std::string>> probed_;
};

// What the child's handlers share with the commands.
struct ChildShared {
  std::string owner;
  std::shared_ptr<ViewFlags> flags;
  PageTrack page;
  // Behind `clock_lock`: when the last load started and how long it took
  // once it finished, whether the document shown has drawn since it
  // committed, whether that load's time was reported, and the HTTP status
  // of an error answer the document is (none for a page). A load's time is
  // reported only once its page has drawn; an error answer's at once, as
  // such, and it is never shown. Both are of the last load's own document:
  // a load that ends with no document of its own (cancelled, or failed
  // before it committed) reports no time, never that of the page before.
  std::mutex clock_lock;
  std::chrono::steady_clock::time_point load_started;
  std::optional<std::int64_t> load_ms;
  bool painted = false;
  bool reported = false;
  std::optional<unsigned> failed_status;

  std::string current_nonce() { return page.nonce(); }
};

struct Session {
  std::string owner;
  std::string url;           // the address the child was last asked to show
  std::string logout_token;  // ends the web session at the account service
  std::shared_ptr<ViewFlags> flags;
  std::shared_ptr<ChildShared> child;  // what the child's handlers share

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
