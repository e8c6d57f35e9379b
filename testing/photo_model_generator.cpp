// Writes a test photo model folder: `ostrel-photo-model-generator FOLDER
// [ID]` makes the "colour words" pair there, with model.json and its
// digests, for tests and test runs of the program.
#include <cstdio>
#include <exception>
#include <filesystem>

#include "testing/photo_models.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fputs("usage: ostrel-photo-model-generator FOLDER [ID]\n", stderr);
    return 2;
  }
  ostrel::testing::ColourModelOptions options;
  if (argc == 3) options.id = argv[2];
  try {
    std::filesystem::create_directories(argv[1]);
    ostrel::testing::write_colour_model(argv[1], options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ostrel-photo-model-generator: %s\n", e.what());
    return 1;
  }
  return 0;
}
