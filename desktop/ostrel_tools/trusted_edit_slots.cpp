#include "desktop/ostrel_tools/trusted_edit_slots.h"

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

boost::asio::awaitable<void> give_back_later(std::shared_ptr<RunReceipts> receipts, std::string run) {
  auto held = co_await receipts->lock.lock();
  close_place(*receipts, run);
}

}  // namespace

EditSlot::EditSlot(app::AppHandle app, std::shared_ptr<RunReceipts> receipts, std::string run)
    : app_(std::move(app)), receipts_(std::move(receipts)), run_(std::move(run)) {}

EditSlot::EditSlot(EditSlot&& other) noexcept
    : app_(std::move(other.app_)), receipts_(std::move(other.receipts_)), run_(std::move(other.run_)) {}

EditSlot& EditSlot::operator=(EditSlot&& other) noexcept {
  if (this != &other) {
    give_back();
    app_ = std::move(other.app_);
    receipts_ = std::move(other.receipts_);
    run_ = std::move(other.run_);
  }
  return *this;
}

EditSlot::~EditSlot() { give_back(); }

void EditSlot::give_back() {
  auto receipts = std::exchange(receipts_, nullptr);
  if (!receipts) return;
  // A destructor cannot wait for the lock: when it is taken, a task of the
  // runtime gives the place back as soon as it is free.
  if (receipts->lock.try_lock()) {
    app::AsyncLock::Guard held(&receipts->lock);
    close_place(*receipts, run_);
    return;
  }
  app_.runtime().spawn(give_back_later(std::move(receipts), run_));
}

boost::asio::awaitable<void> EditSlot::fill(json::Json receipt) {
  auto receipts = std::exchange(receipts_, nullptr);
  if (!receipts) co_return;
  auto held = co_await receipts->lock.lock();
  close_place(*receipts, run_);
  receipts->runs[run_].push_back(std::move(receipt));
}

boost::asio::awaitable<std::optional<EditSlot>> reserve_edit(app::AppHandle app, std::shared_ptr<RunReceipts> receipts,
                                                             std::string run, std::size_t cap) {
  auto held = co_await receipts->lock.lock();
  std::size_t saved = 0;
  if (auto list = receipts->runs.find(run); list != receipts->runs.end()) {
    saved = static_cast<std::size_t>(std::count_if(list->second.begin(), list->second.end(), edit_receipt));
  }
  std::size_t& open = receipts->open_edits[run];
  if (saved + open >= cap) {
    if (open == 0) receipts->open_edits.erase(run);
    co_return std::nullopt;
  }
  ++open;
  co_return EditSlot(std::move(app), std::move(receipts), std::move(run));
}

}  // namespace ostrel::ostrel_tools
