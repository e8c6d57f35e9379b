// The managed state of the WhatsApp helper: the bounded delivery channel
// (its receiving end waits in a slot until the archive consumer takes it),
// the run slot with its lanes, the run flag, the lock that serialises direct
// sends and the secret text of a pairing.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/bounded_channel.h"
#include "desktop/app/async_lock.h"
#include "desktop/app/state_parts.h"
#include "desktop/sources/helper_supervisor/run_slot.h"

namespace ostrel::whatsapp_helper {

struct WhatsAppHelperState {
  static constexpr std::size_t kDeliveryRoom = 1024;

  WhatsAppHelperState() {
    auto [sender, receiver] = channel::bounded<helper_supervisor::Delivery>(kDeliveryRoom);
    deliveries.emplace(std::move(sender));
    std::lock_guard guard(receiver_slot.lock);
    receiver_slot.value.emplace(std::move(receiver));
  }

  std::optional<channel::Sender<helper_supervisor::Delivery>> deliveries;
  app::Slot<channel::Receiver<helper_supervisor::Delivery>> receiver_slot;
  helper_supervisor::RunSlot slot;
  std::shared_ptr<std::atomic<bool>> run_flag = std::make_shared<std::atomic<bool>>(false);
  app::AsyncLock send_lock;
  std::mutex secret_lock;
  std::string secret;
};

}  // namespace ostrel::whatsapp_helper
