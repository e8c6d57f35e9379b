#include "desktop/assistant/ostrel_tools/trusted_edit_slots.h"

#include <algorithm>
#include <utility>

namespace ostrel::ostrel_tools {

namespace {

bool edit_receipt(const json::Json& receipt) {
  if (!receipt.is_object()) return false;
  auto kind = receipt.find("kind");
  return kind != receipt.end() && *kind == "edit";
}

// Under the receipts lock.
void close_place(RunReceipts& receipts, const std::string& run) {
  auto open = receipts.open_edits.find(run);
  if (open == receipts.open_edits.end()) return;
  if (--open->second == 0) receipts.open_edits.erase(open);
}

}  // namespace

EditSlot::EditSlot(std::shared_ptr<RunReceipts> receipts, std::string run)
    : receipts_(std::move(receipts)), run_(std::move(run)) {}

EditSlot::EditSlot(EditSlot&& other) noexcept : receipts_(std::move(other.receipts_)), run_(std::move(other.run_)) {}

EditSlot& EditSlot::operator=(EditSlot&& other) noexcept {
  if (this != &other) {
    give_back();
    receipts_ = std::move(other.receipts_);
    run_ = std::move(other.run_);
  }
  return *this;
}

EditSlot::~EditSlot() { give_back(); }

void EditSlot::give_back() {
  auto receipts = std::exchange(receipts_, nullptr);
  if (!receipts) return;
  std::lock_guard held(receipts->lock);
  close_place(*receipts, run_);
}

void EditSlot::fill(json::Json receipt) {
  auto receipts = std::exchange(receipts_, nullptr);
  if (!receipts) return;
  std::lock_guard held(receipts->lock);
  close_place(*receipts, run_);
  receipts->runs[run_].push_back(std::move(receipt));
}

std::optional<EditSlot> reserve_edit(std::shared_ptr<RunReceipts> receipts, const std::string& run, std::size_t cap) {
  std::lock_guard held(receipts->lock);
  std::size_t saved = 0;
  if (auto list = receipts->runs.find(run); list != receipts->runs.end()) {
    saved = static_cast<std::size_t>(std::count_if(list->second.begin(), list->second.end(), edit_receipt));
  }
  auto open = receipts->open_edits.find(run);
  std::size_t opened = open == receipts->open_edits.end() ? 0 : open->second;
  if (saved + opened >= cap) return std::nullopt;
  ++receipts->open_edits[run];
  return EditSlot(std::move(receipts), run);
}

}  // namespace ostrel::ostrel_tools
