// The waits of the local model server client that are not fixed by the
// exchange itself. The program uses the defaults; tests shorten them.
#pragma once

#include <chrono>

namespace ostrel::runtimes::local {

struct LocalWaits {
  // The whole of `list_ollama_models`, connection, answer and body.
  std::chrono::milliseconds ollama_models{10'000};
  // One request of the local assistant's chat: until its answer begins and
  // between two pieces of the streamed reply (a cold model load counts as a
  // wait for the answer to begin), and the whole request.
  std::chrono::milliseconds ollama_chat_idle{300'000};
  std::chrono::milliseconds ollama_chat_whole{1'800'000};
};

}  // namespace ostrel::runtimes::local
