// The drafting core's shared records and the one seam through which every
// feature that asks a model to write for the owner reaches the outside
// world: `DraftDriver` reads the job's conversation, says whether the job
// may still read and use its source, and runs one prompt on the owner's
// chosen assistant. The cores (`draft_with`, `draft_birthday_with`) take the
// seam, so tests run them on a scripted driver; the program uses `AppDraft`.
//
// Also here: the small validators commands apply before they build a
// driver, and `app_url`, the link that opens a conversation in its app.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace ostrel::reply_drafts {

inline constexpr char kTurnOnAccessText[] = "Turn on access for this app in Ostrel first. Nothing was read.";
inline constexpr char kChooseModelText[] = "Choose a model from the list";
inline constexpr char kChooseSourceText[] = "Choose iMessage, WhatsApp or Instagram";
inline constexpr char kChooseConversationText[] = "Choose a conversation first";
inline constexpr char kWhatsAppNumberText[] = "WhatsApp needs a conversation with an international phone number";
inline constexpr char kSyncInstagramText[] = "Sync Instagram DM activity first";
inline constexpr char kChooseInstagramText[] = "Choose an Instagram conversation";
inline constexpr char kChooseRuntimeText[] = "Choose Codex, Claude Code or a local model in the Ostrel Agent first";
inline constexpr char kStoppedText[] = "Stopped. Nothing was saved or sent.";
inline constexpr char kPausedText[] = "Message automations are paused.";
inline constexpr char kSlotTakenText[] = "A reply draft is already being written. Wait for it to finish.";
inline constexpr char kNoMessagesText[] = "There are no plain-text messages in this conversation to reply to.";
inline constexpr char kUnsupportedSourceText[] = "Unsupported message source";

inline constexpr std::size_t kMaxModelIdBytes = 128;
inline constexpr std::size_t kMaxPeerBytes = 320;
inline constexpr std::size_t kThreadLimit = 20;

// Instagram's short links for direct messages; the username follows.
inline constexpr std::string_view kInstagramDirectBase = "https://ig.me/m/";

// One message of a conversation as drafting sees it.
struct Message {
  std::string text;
  std::int64_t at = 0;  // Unix seconds
  bool mine = false;    // sent by the owner

  bool operator==(const Message&) const = default;
};

// The raw outcome of one prompt.
struct ModelReply {
  std::string text;                  // the final visible text
  std::optional<std::string> model;  // the model that was asked, when known
  bool used_tool = false;            // the model tried to use a tool

  bool operator==(const ModelReply&) const = default;
};

// A validated answer.
struct Draft {
  std::string text;
  std::string summary;                 // may be empty
  std::optional<std::string> model;
  std::optional<std::string> mission;  // present only when the prompt had a mission
  std::optional<std::string> extra;    // never filled here; for callers
  bool confident = true;
  bool used_my_day = false;
};

template <typename T>
using Outcome = std::expected<T, std::string>;

// The operations a drafting job reaches the outside world through.
class DraftDriver {
 public:
  virtual ~DraftDriver() = default;
  // The recent messages of the job's conversation; called only when the
  // job has a source and a peer.
  virtual boost::asio::awaitable<Outcome<std::vector<Message>>> read_thread() = 0;
  // Runs `prompt` once on the job's assistant.
  virtual boost::asio::awaitable<Outcome<ModelReply>> complete(std::string prompt) = 0;
  // Whether the job may still read and use its source now.
  virtual bool allowed() = 0;
};

// The runtimes drafting runs on.
bool known_runtime(std::string_view runtime);

// Absent or empty: no model; else the id when it is at most 128 bytes of
// ASCII letters, digits and . _ - [ ] : / = ,
Outcome<std::optional<std::string>> valid_model(const std::optional<std::string>& model);

// 1 to 320 bytes without a control character.
bool valid_peer(std::string_view peer);

// "messages", "whatsapp" and "instagram" as they are.
Outcome<std::string> local_source(std::string_view source);

// The worker's source name of a local one: "imessage" for "messages".
Outcome<std::string> worker_source(std::string_view source);

// The link that opens the conversation in its messaging app.
Outcome<std::string> app_url(std::string_view source, std::string_view peer,
                             const std::optional<std::string>& instagram_username,
                             std::string_view instagram_base = kInstagramDirectBase);

}  // namespace ostrel::reply_drafts
