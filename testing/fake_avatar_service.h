// The account service's contact photo and source photo routes and the
// storage service's signed upload on one fake account service: a declare
// answers "stored" for bytes it already holds and otherwise hands out a
// signed upload address on the same listener; PUTs and completions are
// recorded. Any route can be made to answer another status, and one PUT by
// its number.
//
// It also serves the Instagram mirror's operations: the status read, the
// item declaration (every declared media is asked for, at a signed address
// whose token names the item and position), the media completions and the
// deletion, each scriptable by status or by a whole answer.
#pragma once

#include <atomic>
#include <chrono>
#include <vector>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "testing/fake_account_service.h"

namespace ostrel::testing {

class FakeAvatarService {
 public:
  static constexpr char kUploadPath[] = "/storage/v1/object/upload/sign/ostrel-private/profileImages/upload.jpg";

  explicit FakeAvatarService(FakeAccountService& service);
  // Its routes reach into it, so the service stops serving first.
  ~FakeAvatarService() { service_.stop(); }

  // "127.0.0.1:<port>", the storage host the program is to accept.
  std::string storage_host() const;

  void hold(const std::string& sha256);
  // 0: answer normally.
  std::atomic<unsigned> declare_status{0};
  std::atomic<unsigned> put_status{200};
  std::atomic<unsigned> complete_status{200};
  // The source photo routes.
  std::atomic<unsigned> source_declare_status{0};
  std::atomic<unsigned> source_complete_status{200};
  // The PUT with this number (1 first) answers 500; 0: none.
  std::atomic<unsigned> failing_put{0};
  // Replaces the signed address of an "upload" answer; set before serving.
  std::optional<json::Json> signed_url;

  // The mirror's routes; a status of 0 answers normally. Set before serving.
  json::Json mirror_status = {{"enabled", true}, {"allowed", true}, {"granted", true}};
  std::atomic<unsigned> items_status{0};
  std::atomic<unsigned> complete_mirror_status{0};
  std::atomic<unsigned> purge_status{0};
  std::atomic<bool> purge_ok{true};
  // How long the first deletion waits before it answers.
  std::chrono::milliseconds first_purge_delay{0};
  // How long a PUT takes before its object is stored (a slow upload).
  std::chrono::milliseconds put_wait{0};
  // The objects stored after a deletion had been asked for.
  std::size_t puts_after_purge();
  // The declared items, and the PUTs as "<token> <content type> <bytes>".
  std::vector<json::Json> declared();
  std::vector<std::string> puts();
  // The Instagram relationship operations of the social service: people
  // pages are held per list and answered "stored" until the final one
  // ("complete" with the number held); change records are counted; profile
  // pages the same per profile and list; the deletion forgets everything
  // (404 when nothing was held). A status other than 0 answers that status.
  static constexpr char kRelationshipsPath[] = "/api/v1/desktop/instagram/relationships";
  static constexpr char kProfilePeoplePath[] = "/api/v1/desktop/instagram/profile-people";
  void serve_relationships();
  std::atomic<unsigned> relationships_status{0};
  std::atomic<unsigned> relationships_purge_status{0};
  std::atomic<unsigned> profile_people_status{0};
  std::size_t people_held(const std::string& list);
  std::uint64_t changes_held();

 private:
  void serve_mirror();

  FakeAccountService& service_;
  std::mutex lock_;
  std::set<std::string> held_;
  unsigned puts_ = 0;
  unsigned purges_ = 0;
  std::size_t puts_after_purge_ = 0;
  std::vector<json::Json> declared_;
  std::vector<std::string> put_log_;

  std::map<std::string, std::set<std::string>> relationship_people_;  // by list
  std::map<std::string, std::set<std::string>> profile_people_;       // by "username:list"
  std::uint64_t relationship_changes_ = 0;
};

}  // namespace ostrel::testing
