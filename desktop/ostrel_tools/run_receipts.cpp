#include "desktop/ostrel_tools/run_receipts.h"

#include <algorithm>

namespace ostrel::ostrel_tools {

namespace {

bool edit(const json::Json& receipt) {
  auto kind = receipt.find("kind");
  return kind != receipt.end() && *kind == "edit";
}

}  // namespace

RunReceipts::EditSlot::~EditSlot() {
  if (owner_) owner_->give_back(run_, std::nullopt);
}

RunReceipts::EditSlot& RunReceipts::EditSlot::operator=(EditSlot&& other) noexcept {
  if (this != &other) {
    if (owner_) owner_->give_back(run_, std::nullopt);
    owner_ = std::move(other.owner_);
    run_ = std::move(other.run_);
  }
  return *this;
}

void RunReceipts::EditSlot::fill(json::Json receipt) {
  if (!owner_) return;
  std::exchange(owner_, nullptr)->give_back(run_, std::move(receipt));
}

std::optional<RunReceipts::EditSlot> RunReceipts::reserve_edit(const std::string& run, std::size_t cap) {
  std::lock_guard hold(lock_);
  Entry& entry = runs_[run];
  auto saved = static_cast<std::size_t>(std::count_if(entry.receipts.begin(), entry.receipts.end(),
                                                       [](const json::Json& r) { return r.is_object() && edit(r); }));
  if (saved + entry.open_edits >= cap) return std::nullopt;
  ++entry.open_edits;
  return EditSlot(shared_from_this(), run);
}

void RunReceipts::append(const std::string& run, json::Json receipt) {
  std::lock_guard hold(lock_);
  runs_[run].receipts.push_back(std::move(receipt));
}

std::vector<json::Json> RunReceipts::of(std::string_view run) const {
  std::lock_guard hold(lock_);
  auto found = runs_.find(run);
  return found == runs_.end() ? std::vector<json::Json>{} : found->second.receipts;
}

void RunReceipts::keep_only(std::string_view run) {
  std::lock_guard hold(lock_);
  std::erase_if(runs_, [&](const auto& entry) { return entry.first != run; });
}

void RunReceipts::give_back(const std::string& run, std::optional<json::Json> receipt) {
  std::lock_guard hold(lock_);
  // The run's entry is gone when the bridge moved on to another run
  // meanwhile; a receipt for it would never be read.
  auto found = runs_.find(run);
  if (found == runs_.end()) return;
  if (found->second.open_edits > 0) --found->second.open_edits;
  if (receipt) found->second.receipts.push_back(std::move(*receipt));
}

}  // namespace ostrel::ostrel_tools
