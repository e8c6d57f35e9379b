// What the Photos roads share: the signed-in owner's keyring line, the
// command lines of the Photos view and the photo index, and a resource
// folder holding a copy of the worker and, when asked, the colour model
// in the shipped model's place.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/json.h"
#include "desktop/account/session.h"
#include "desktop/account/slots.h"
#include "desktop/account/tests/account_fixture.h"
#include "testing/bin_dir.h"
#include "testing/fake_account_service.h"
#include "testing/photo_models.h"

namespace ostrel::photos::testing {

using json::Json;

inline Json sign_in(const ostrel::testing::FakeAccountService& service, const std::string& sub = "owner-1") {
  auto session = ostrel_account::testing::session_for(sub, service.issuer() + "/api/v1", {"desktop.session"},
                                                     ostrel_account::now() + 3600);
  return {{"keyring",
           {{"service", "app.ostrel.desktop.ostrel-account"},
            {"account", "ostrel-user"},
            {"secret", std::string(ostrel_account::write_session(session).text())}}}};
}

// A line of `photos_operation`, read-only unless `args` names its mode.
inline Json view(const std::string& operation, Json args = Json::object()) {
  args["operation"] = operation;
  if (!args.contains("accessMode")) args["accessMode"] = "read_only";
  return {{"command", "photos_operation"}, {"args", std::move(args)}};
}

// A line of `photo_index_operation`, read-only unless `args` names its mode.
inline Json index_op(const std::string& operation, Json args = Json::object()) {
  args["operation"] = operation;
  if (!args.contains("accessMode")) args["accessMode"] = "read_only";
  return {{"command", "photo_index_operation"}, {"args", std::move(args)}};
}

inline std::string error_of(const Json& answer) {
  return answer.is_object() && answer.contains("error") && answer["error"].is_string()
             ? answer["error"].get<std::string>()
             : "(no error) " + json::dump(answer);
}

// Makes `root` a resource folder: the worker, and the colour model "colours"
// as the shipped model when `ship_model`.
inline void resource_root(const std::filesystem::path& root, bool ship_model) {
  namespace fs = std::filesystem;
  fs::path worker = root / "resources/vivi-zavozar/ostrel-vivi-zavozar";
  fs::create_directories(worker.parent_path());
  fs::copy_file(::ostrel::testing::bin_dir() / "resources/vivi-zavozar/ostrel-vivi-zavozar", worker);
  if (!ship_model) return;
  fs::path model = root / "resources/photo-index/tinyclip39m-pal8";
  fs::create_directories(model);
  ostrel::testing::write_colour_model(model, {.id = "colours"});
}

}  // namespace ostrel::photos::testing
