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

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/ostrel_tools/call_context.h"

namespace ostrel::ostrel_tools {

inline constexpr std::size_t kMaxTrustedEdits = 24;

class EditSlot {
 public:
  EditSlot(app::AppHandle app, std::shared_ptr<RunReceipts> receipts, std::string run);
  EditSlot(EditSlot&& other) noexcept;
  EditSlot& operator=(EditSlot&& other) noexcept;
  ~EditSlot();

  // Turns the place into the receipt, appended to the run's list.
  boost::asio::awaitable<void> fill(json::Json receipt);

 private:
  void give_back();

  app::AppHandle app_;
  std::shared_ptr<RunReceipts> receipts_;  // none once filled or given back
  std::string run_;
};

// A place for a trusted edit of `run`, or nothing when the run's edit
// receipts and the places still open reach `cap`.
boost::asio::awaitable<std::optional<EditSlot>> reserve_edit(app::AppHandle app, std::shared_ptr<RunReceipts> receipts,
                                                             std::string run, std::size_t cap = kMaxTrustedEdits);

}  // namespace ostrel::ostrel_tools
