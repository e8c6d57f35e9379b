// Writes a test text-embedding model: `ostrel-text-model-generator FOLDER`
// makes the MiniLM-shaped model there and prints each file's SHA-256 as
// "<digest>  <file>" lines, for tests and test runs of the program.
#include <cstdio>
#include <exception>

#include "testing/text_models.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: ostrel-text-model-generator FOLDER\n", stderr);
    return 2;
  }
  try {
    for (const auto& [file, digest] : ostrel::testing::write_text_embedding_model(argv[1])) {
      std::printf("%s  %s\n", digest.c_str(), file.c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ostrel-text-model-generator: %s\n", e.what());
    return 1;
  }
  return 0;
}
