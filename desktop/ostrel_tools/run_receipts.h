// The receipts a data tool bridge keeps per run: trusted-edit receipts and
// the other writes' receipts, read by the turn when it ends.
//
// Trusted edits are capped per run. A trusted edit takes its place under the
// cap before it is sent (`reserve_edit`), under the same lock that counts
// the run's edit receipts, so calls running side by side can never pass the
// cap together; the place becomes the receipt (`EditSlot::fill`) or is given
// back when the slot is dropped unfilled. The lock is held only to count or
// change the lists, never across a wait.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace ostrel::ostrel_tools {

inline constexpr std::size_t kMaxTrustedEdits = 24;

class RunReceipts : public std::enable_shared_from_this<RunReceipts> {
 public:
  // A place for one trusted edit of a run under the cap.
  class EditSlot {
   public:
    EditSlot(std::shared_ptr<RunReceipts> owner, std::string run) : owner_(std::move(owner)), run_(std::move(run)) {}
    EditSlot(EditSlot&& other) noexcept = default;
    EditSlot& operator=(EditSlot&& other) noexcept;
    ~EditSlot();
    // Turns the place into the receipt.
    void fill(json::Json receipt);

   private:
    std::shared_ptr<RunReceipts> owner_;
    std::string run_;
  };

  static std::shared_ptr<RunReceipts> make() { return std::shared_ptr<RunReceipts>(new RunReceipts); }

  // A place for a trusted edit of `run`, or nothing when its edit receipts
  // and the places still open reach the cap.
  std::optional<EditSlot> reserve_edit(const std::string& run, std::size_t cap = kMaxTrustedEdits);

  void append(const std::string& run, json::Json receipt);

  // A copy of the run's receipts, in the order they were added.
  std::vector<json::Json> of(std::string_view run) const;

  // Keeps only the entry of `run` (used when the bridge serves a new run).
  void keep_only(std::string_view run);

 private:
  RunReceipts() = default;
  struct Entry {
    std::vector<json::Json> receipts;
    std::size_t open_edits = 0;
  };
  void give_back(const std::string& run, std::optional<json::Json> receipt);

  mutable std::mutex lock_;
  std::map<std::string, Entry, std::less<>> runs_;
};

}  // namespace ostrel::ostrel_tools
