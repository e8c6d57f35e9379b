// The per-run cap on trusted edits. A trusted edit takes its place under the
// cap before it is sent, under the same lock that counts the run's edit
// receipts, so calls running side by side can never pass the cap together;
// the place becomes the edit's receipt (`EditSlot::fill`) or is given back
// when the slot is dropped unfilled, also when its call is abandoned.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "core/json.h"
#include "desktop/assistant/ostrel_tools/call_context.h"

namespace ostrel::ostrel_tools {

inline constexpr std::size_t kMaxTrustedEdits = 24;

class EditSlot {
 public:
  EditSlot(std::shared_ptr<RunReceipts> receipts, std::string run);
  EditSlot(EditSlot&& other) noexcept;
  EditSlot& operator=(EditSlot&& other) noexcept;
  ~EditSlot();

  // Turns the place into the receipt, appended to the run's list.
  void fill(json::Json receipt);

 private:
  void give_back();

  std::shared_ptr<RunReceipts> receipts_;  // none once filled or given back
  std::string run_;
};

// A place for a trusted edit of `run`, or nothing when the run's edit
// receipts and the places still open reach `cap`.
std::optional<EditSlot> reserve_edit(std::shared_ptr<RunReceipts> receipts, const std::string& run,
                                     std::size_t cap = kMaxTrustedEdits);

}  // namespace ostrel::ostrel_tools
