// What practice chats, who-is-this and the reply-app command take from the
// drafting core and the message reads: bounding a conversation, one model
// turn in the single drafting slot, the steered reply prompt and its
// validation, the guarded conversation read, the source-access rule and
// the link that opens a conversation in its app. `drafting_road` gives the
// program's (the drafting core's and the message actions' own operations);
// tests pass a road with scripted steps instead.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "desktop/app/app_handle.h"
#include "desktop/replies/practice/practice_catalogue.h"

namespace ostrel::practice {

// The model's final text, whether it tried to use a tool, and the model it
// came from when known.
struct ModelReply {
  std::string text;
  bool used_tool = false;
  std::optional<std::string> model;
};

// One prompt for the owner's chosen runtime.
struct TurnRequest {
  std::string owner;
  std::string runtime;
  std::optional<std::string> model;
  std::optional<std::string> endpoint;
  std::string prompt;
};

template <typename T>
using Async = boost::asio::awaitable<std::expected<T, std::string>>;

struct DraftingRoad {
  // Usable messages, oldest first, the newest 20 within the text budget.
  std::function<std::vector<Message>(std::vector<Message>)> bound;
  // Checks runtime, model and owner, takes the drafting slot without
  // waiting and runs the prompt once.
  std::function<Async<ModelReply>(app::AppHandle, TurnRequest)> one_turn;
  // The reply prompt for a Messages conversation steered only by the
  // owner's example replies, and the check of the model's answer to it
  // (the draft's text, or the rejection).
  std::function<std::string(const std::vector<Message>&, const std::vector<std::string>& examples)> reply_prompt;
  std::function<std::expected<std::string, std::string>(const ModelReply&, const std::vector<Message>&,
                                                        const std::vector<std::string>& examples)>
      validate_reply;
  // The last `limit` usable messages of a conversation, after the read's
  // own owner, access and liveness checks.
  std::function<Async<std::vector<Message>>(app::AppHandle, std::string owner, std::string source, std::string peer,
                                            std::size_t limit)>
      read_thread;
  // Whether the owner may read the source now.
  std::function<bool(app::AppHandle, const std::string& owner, const std::string& source)> readable;
  // The link that opens a conversation in its messaging app.
  std::function<std::expected<std::string, std::string>(std::string_view source, std::string_view peer,
                                                        std::optional<std::string> username)>
      app_url;
};

// Instagram by the owner's inbox switch, the others by their recorded mode.
bool source_readable(app::AppHandle app, const std::string& owner, const std::string& source);

// The road the commands use: the steps set with `set_drafting_road`, the
// drafting core's own for the others.
DraftingRoad drafting_road();
void set_drafting_road(DraftingRoad road);

}  // namespace ostrel::practice
