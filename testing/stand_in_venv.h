// The stand-in Instagram client in a real virtual environment, for tests
// that run the whole program against it. The including target defines
// OSTREL_SOURCE_DIR.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace ostrel::testing {

// Makes the environment at `venv` (a note of the client's folder goes to
// `scratch`); the folder of the client's package, where the scenario goes,
// or empty when it could not be made.
inline std::filesystem::path make_stand_in_venv(const std::filesystem::path& venv,
                                                const std::filesystem::path& scratch) {
  const std::string maker = std::string(OSTREL_SOURCE_DIR) + "/testing/instagram_client/make_venv.py";
  const std::filesystem::path out = scratch / "client.txt";
  const std::string line = "/usr/bin/python3 '" + maker + "' '" + venv.string() + "' > '" + out.string() + "'";
  if (std::system(line.c_str()) != 0) return {};
  std::ifstream in(out);
  std::string client;
  std::getline(in, client);
  return client;
}

}  // namespace ostrel::testing
