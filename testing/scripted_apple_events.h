// A stand-in for the Messages automation, scripted per run: it answers as
// Messages does when it sent (and then adds the sent text to the fixture
// chat.db as Messages would), when it refused, with an answer nobody knows,
// or it never answers until released. Test code only.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "desktop/sources/messages/imessage_send.h"

namespace ostrel::testing {

class ScriptedAppleEvents : public imessage_send::AppleEvents {
 public:
  enum class Mode { Sent, Refused, Garbage, Hang };
  static std::optional<Mode> mode_named(std::string_view name);

  // `chat_db`: where a sent text is added; none: nowhere.
  explicit ScriptedAppleEvents(Mode mode, std::optional<std::filesystem::path> chat_db = std::nullopt);
  ~ScriptedAppleEvents() override;

  imessage_send::ScriptResult run(const imessage_send::HandlerCall& call) override;

  void set_mode(Mode mode);
  int runs() const;
  // Ends every hanging run (it then answers nothing readable).
  void release();

  // Told of each run, before it answers.
  std::function<void(const std::string& chat_guid, const std::string& text)> on_run;

 private:
  void append_sent(const std::string& chat_guid, const std::string& text);

  mutable std::mutex lock_;
  std::condition_variable released_;
  Mode mode_;
  std::optional<std::filesystem::path> chat_db_;
  int runs_ = 0;
  bool release_ = false;
};

}  // namespace ostrel::testing
