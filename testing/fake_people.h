// The account service's people: the owner's contact list served page by
// page from one checkpoint (`desktop/contacts`), and one contact's detail
// (`desktop/contacts/<uuid>`), on a FakeAccountService.
//
// Pages hold `page_size` contacts in ascending id order after the asked
// cursor and name the last id as `next_cursor` while more follow. The
// checkpoint is the list's current `as_of`, whatever the run asked for, so
// a test changes the list's snapshot by setting another one. Faults are
// scripted per page number: a status to answer instead of the page.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "testing/fake_account_service.h"

namespace ostrel::testing {

class FakePeople {
 public:
  FakePeople(FakeAccountService& service, std::string owner);
  // Its routes reach into it, so the service stops serving first.
  ~FakePeople() { service_.stop(); }

  // Contacts {"id","name",…}; kept in id order.
  void set_contacts(std::vector<json::Json> contacts);
  void set_as_of(std::string as_of);
  void set_page_size(std::size_t size);
  // The n-th page request from now (0: the next) answers `status` instead.
  void fail_request(std::size_t n, unsigned status);
  // The detail answered for one contact id (the path's lower-case UUID).
  void set_detail(const std::string& uuid, json::Json data, unsigned status = 200);

  // The (cursor, as_of) of every page request, in order ("" when absent).
  std::vector<std::pair<std::string, std::string>> page_requests();

  static json::Json contact(const std::string& id, const std::string& name, json::Json extra = json::Json::object());

 private:
  FakeAccountService::Response page(const FakeAccountService::Request& request);

  FakeAccountService& service_;
  std::string owner_;
  std::mutex lock_;
  std::vector<json::Json> contacts_;
  std::string as_of_ = "as-of-1";
  std::size_t page_size_ = 100;
  std::size_t served_ = 0;
  std::map<std::size_t, unsigned> faults_;
  std::vector<std::pair<std::string, std::string>> asked_;
};

}  // namespace ostrel::testing
