#include "testing/fake_people.h"

#include <algorithm>

namespace ostrel::testing {

using json::Json;

FakePeople::FakePeople(FakeAccountService& service, std::string owner) : service_(service), owner_(std::move(owner)) {
  service_.on("GET", "/api/v1/desktop/contacts", [this](const FakeAccountService::Request& r) { return page(r); });
}

void FakePeople::set_contacts(std::vector<Json> contacts) {
  std::sort(contacts.begin(), contacts.end(),
            [](const Json& a, const Json& b) { return a["id"].get<std::string>() < b["id"].get<std::string>(); });
  std::lock_guard guard(lock_);
  contacts_ = std::move(contacts);
}

void FakePeople::set_as_of(std::string as_of) {
  std::lock_guard guard(lock_);
  as_of_ = std::move(as_of);
}

void FakePeople::set_page_size(std::size_t size) {
  std::lock_guard guard(lock_);
  page_size_ = size;
}

void FakePeople::fail_request(std::size_t n, unsigned status) {
  std::lock_guard guard(lock_);
  faults_[served_ + n] = status;
}

void FakePeople::set_detail(const std::string& uuid, Json data, unsigned status) {
  service_.answer("GET", "/api/v1/desktop/contacts/" + uuid, FakeAccountService::json(status, data));
}

std::vector<std::pair<std::string, std::string>> FakePeople::page_requests() {
  std::lock_guard guard(lock_);
  return asked_;
}

Json FakePeople::contact(const std::string& id, const std::string& name, Json extra) {
  extra["id"] = id;
  extra["name"] = name;
  return extra;
}

FakeAccountService::Response FakePeople::page(const FakeAccountService::Request& request) {
  auto fields = request.query_fields();
  std::lock_guard guard(lock_);
  asked_.emplace_back(fields["cursor"], fields["as_of"]);
  if (auto fault = faults_.find(served_++); fault != faults_.end()) {
    return FakeAccountService::json(fault->second, {{"error", "scripted"}});
  }
  const std::string& cursor = fields["cursor"];
  auto first = std::find_if(contacts_.begin(), contacts_.end(),
                            [&](const Json& c) { return c["id"].get<std::string>() > cursor; });
  Json items = Json::array();
  for (auto it = first; it != contacts_.end() && items.size() < page_size_; ++it) items.push_back(*it);
  const bool more = first + static_cast<std::ptrdiff_t>(items.size()) != contacts_.end();
  Json data = {{"owner_id", owner_}, {"as_of", as_of_}, {"items", items}};
  data["next_cursor"] = more ? items.back()["id"] : Json();
  return FakeAccountService::json(200, data);
}

}  // namespace ostrel::testing
