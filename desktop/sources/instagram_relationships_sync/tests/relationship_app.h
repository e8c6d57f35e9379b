// A signed-in owner with the `social` grant, the real worker on a store of
// its own, the fake social service's relationship routes, and an Instagram
// folder whose cache the worker script filled and whose venv is the shared
// stand-in: the relationship sync as the program runs it. The cloud mirror's
// request map is stood in here by the three relationship operations.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "desktop/account/account_neighbours.h"
#include "desktop/account/owner_guard.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/account/transport_support.h"
#include "desktop/local_store/tests/store_fixture.h"
#include "desktop/sources/instagram/folders.h"
#include "desktop/sources/instagram/tests/instagram_app.h"
#include "desktop/sources/instagram_relationships_sync/sync_state.h"
#include "testing/fake_account_service.h"
#include "testing/fake_avatar_service.h"
#include "testing/temp_folder.h"

namespace ostrel::instagram_relationships_sync::testing {

inline constexpr char kOwner[] = "owner-1";

// Fills an Instagram cache through the worker script's own page commits:
// argv 1 the script, 2 the account folder, 3 the list, then one
// comma-separated list of account ids per complete generation.
inline constexpr char kFillCache[] = R"py(
import sys, types
w = types.ModuleType("w"); w.__file__ = sys.argv[1]; sys.modules["w"] = w
exec(compile(open(sys.argv[1], encoding="utf-8").read(), sys.argv[1], "exec"), w.__dict__)
class Person:
    def __init__(self, pk):
        self.pk = pk; self.username = "user_" + pk; self.full_name = "User " + pk
db = w.connect(sys.argv[2])
with db:
    w.meta_set(db, "ownerId", "42"); w.meta_set(db, "username", "owner.one")
for generation, ids in enumerate(sys.argv[4:], start=1):
    ids = ids.split(",")
    for start in range(0, len(ids), 50):
        cursor = "" if start + 50 >= len(ids) else "c%d" % (start + 50)
        w.commit_page(db, sys.argv[3], [Person(i) for i in ids[start:start + 50]], cursor, generation)
db.close()
)py";

inline std::string ids(std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) out += (out.empty() ? "" : ",") + std::to_string(1000 + i);
  return out;
}

struct RelationshipApp {
  ostrel::testing::FakeAccountService service;
  ostrel::testing::FakeAvatarService social{service};
  ostrel::testing::TempFolder data{"relationships"};
  ostrel_account::testing::AccountApp t{service.issuer(), data.path() / "data", local_store::testing::bin_dir()};
  std::filesystem::path root;

  RelationshipApp() {
    service.set_recording(true);
    social.serve_relationships();
    const std::string api = service.issuer() + "/api/v1";
    const auto until = ostrel_account::now() + 3600;
    t.store(ostrel_account::kUserSlot, ostrel_account::testing::session_for(kOwner, api, {"desktop.session"}, until));
    t.store("ostrel-social", ostrel_account::testing::session_for(kOwner, api, {"social.mirror.write"}, until));
    auto& state = t.app.state<RelationshipSyncState>();
    state.entry_pause = std::chrono::milliseconds(0);
    state.sweep_shift = std::chrono::milliseconds(-5'000);
    const auto base = instagram::base(t.app).value();
    std::filesystem::create_directories(base);
    std::filesystem::create_directory_symlink(instagram::testing::StandInVenv::shared().folder, base / "venv");
    root = instagram::account_root(t.app, kOwner).value();
  }

  // One complete scan generation of `list` per list of ids.
  void fill(const std::string& list, const std::vector<std::string>& generations) {
    const auto script = data.path() / "fill.py";
    std::ofstream(script) << kFillCache;
    std::string line = "/usr/bin/python3 '" + script.string() + "' '" + std::string(OSTREL_SOURCE_DIR) +
                       "/resources/instagram/instagram_worker.py' '" + root.string() + "' " + list;
    for (const auto& g : generations) line += " " + g;
    if (std::system(line.c_str()) != 0) throw std::runtime_error("could not fill the Instagram cache");
  }

  std::uint64_t generation() { return ostrel_account::account_generation(t.app); }

  // Waits up to 60 s for `ready`.
  bool eventually(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ready()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
};

}  // namespace ostrel::instagram_relationships_sync::testing
