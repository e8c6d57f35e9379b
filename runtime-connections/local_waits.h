// The waits of the local model server client that are not fixed by the
// exchange itself. The program uses the defaults; tests shorten them.
#pragma once

#include <chrono>

namespace ostrel::runtimes::local {

struct LocalWaits {
  // The whole of `list_ollama_models`, connection, answer and body.
  std::chrono::milliseconds ollama_models{10'000};
};

}  // namespace ostrel::runtimes::local
