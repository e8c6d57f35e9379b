// The fixture's working folder made into a web project, for the ordinary
// reads an agent runs there: node_modules with more entries than one walk of
// the read-only check may take, a Python venv whose interpreter links into
// /usr, and (when asked for) an .env.example beside the sources. The pieces of
// the ordinary fixture that no web project holds (a folder named "-", an
// .env.local in the working folder, a second name of the owner's key, the
// hostile names, bin/cat and the links to secrets) are taken out.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "runtime-connections/acp/read_only.h"
#include "runtime-connections/acp/tests/secret_home.h"

namespace ostrel::runtimes::acp {

inline void make_web_project(const SecretHome& fixture, bool env_example) {
  namespace fs = std::filesystem;
  const fs::path project = fixture.project();
  fs::remove_all(project / "-");
  fs::remove(project / ".env.local");
  fs::remove_all(project / SecretHome::kHardLinkFolder);
  for (const char* planted : {"-delete", "-ofoo", "(", "--files0-from=x", "x", "logs", "notes", "bin", "key.pem",
                              "key-old.pem", "lib"})
    fs::remove_all(project / planted);
  for (const auto& entry : fs::directory_iterator(project))
    if (entry.path().filename().native().starts_with("path[")) fs::remove(entry.path());
  const auto write = &SecretHome::write;
  write(project / "package.json", "{\"name\":\"web\",\"scripts\":{\"build\":\"tsc\"}}\n");
  write(project / "tsconfig.json", "{\"compilerOptions\":{\"strict\":true}}\n");
  write(project / "src/app.ts", "export const app = 'foo';\n");
  write(project / "src/api/users.ts", "export const route = '/api/users'; // foo\n");
  write(project / "src/components/button.tsx", "export const Button = () => null;\n");
  if (env_example) write(project / ".env.example", "API_URL=http://localhost:3000\n");
  // Each package a folder and a file: more entries than a walk may take.
  const std::size_t packages = kMaxWalkEntries / 2 + 1;
  for (std::size_t i = 0; i < packages; ++i)
    write(project / "node_modules" / ("p" + std::to_string(i)) / "index.js", "module.exports = 'foo';\n");
  fs::create_directories(project / "node_modules/.bin");
  fs::create_symlink("../p1/index.js", project / "node_modules/.bin/p1");
  write(project / ".venv/pyvenv.cfg", "home = /usr/bin\n");
  write(project / ".venv/lib/python3/site-packages/six.py", "foo = 1\n");
  fs::create_directories(project / ".venv/bin");
  fs::create_symlink("/usr/bin/python3", project / ".venv/bin/python3");
  fs::create_symlink("python3", project / ".venv/bin/python");
  fs::create_symlink("lib", project / ".venv/lib64");
}

// A folder of the system's software that holds a link into /etc (maven's
// "conf" leads to /etc/maven, where it keeps server passwords); nothing when
// this computer has none.
inline std::optional<std::string> software_folder_linking_to_etc() {
  for (const char* candidate : {"/usr/share/maven", "/usr/share/groff", "/usr/lib/ssl"}) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(candidate, error)) {
      if (!entry.is_symlink(error)) continue;
      auto target = std::filesystem::read_symlink(entry.path(), error);
      if (!error && target.native().starts_with("/etc/")) return std::string(candidate);
    }
  }
  return std::nullopt;
}

}  // namespace ostrel::runtimes::acp
