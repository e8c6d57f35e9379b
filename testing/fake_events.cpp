#include "testing/fake_events.h"

#include <algorithm>
#include <cstdio>

namespace ostrel::testing {

using json::Json;

FakeEvents::FakeEvents(FakeAccountService& service, std::string owner) : service_(service), owner_(std::move(owner)) {
  service_.on("GET", "/api/v1/desktop/events", [this](const FakeAccountService::Request& r) { return page(r); });
}

void FakeEvents::set_events(std::vector<Json> events) {
  std::sort(events.begin(), events.end(),
            [](const Json& a, const Json& b) { return a["id"].get<std::string>() < b["id"].get<std::string>(); });
  std::lock_guard guard(lock_);
  events_ = std::move(events);
}

void FakeEvents::set_as_of(std::string as_of) {
  std::lock_guard guard(lock_);
  as_of_ = std::move(as_of);
}

void FakeEvents::set_page_size(std::size_t size) {
  std::lock_guard guard(lock_);
  page_size_ = size;
}

void FakeEvents::fail_request(std::size_t n, unsigned status) {
  std::lock_guard guard(lock_);
  faults_[served_ + n] = status;
}

void FakeEvents::edit_request(std::size_t n, Edit edit) {
  std::lock_guard guard(lock_);
  edits_[served_ + n] = std::move(edit);
}

void FakeEvents::edit_every_request(Edit edit) {
  std::lock_guard guard(lock_);
  every_ = std::move(edit);
}

std::vector<std::map<std::string, std::string>> FakeEvents::page_requests() {
  std::lock_guard guard(lock_);
  return asked_;
}

Json FakeEvents::event(const std::string& id, const std::string& title, const std::string& day, Json extra) {
  extra["id"] = id;
  extra["title"] = title;
  extra["event_date"] = day;
  return extra;
}

std::vector<Json> FakeEvents::numbered(int count, int days) {
  std::vector<Json> out;
  for (int i = 0; i < count; ++i) {
    char id[16], day[16];
    std::snprintf(id, sizeof id, "e-%05d", i);
    std::snprintf(day, sizeof day, "2025-01-%02d", 1 + i % std::clamp(days, 1, 28));
    out.push_back(event(id, "Event " + std::to_string(i), day));
  }
  return out;
}

FakeAccountService::Response FakeEvents::page(const FakeAccountService::Request& request) {
  auto fields = request.query_fields();
  std::lock_guard guard(lock_);
  asked_.push_back(fields);
  const std::size_t n = served_++;
  if (auto fault = faults_.find(n); fault != faults_.end()) {
    return FakeAccountService::json(fault->second, {{"error", "scripted"}});
  }
  const bool all = fields["scope"] == "all";
  const std::string& cursor = fields["cursor"];
  auto wanted = [&](const Json& e) {
    if (e["id"].get<std::string>() <= cursor) return false;
    if (all) return true;
    const std::string day = e.value("event_date", "");
    return day >= fields["from"] && day <= fields["to"];
  };
  Json items = Json::array();
  bool more = false;
  for (const Json& e : events_) {
    if (!wanted(e)) continue;
    if (items.size() == page_size_) {
      more = true;
      break;
    }
    items.push_back(e);
  }
  Json body = {{"owner_id", owner_}, {"as_of", as_of_}};
  if (all) {
    body["scope"] = "all";
    body["from"] = nullptr;
    body["to"] = nullptr;
  } else {
    body["from"] = fields["from"];
    body["to"] = fields["to"];
  }
  body["next_cursor"] = more ? items.back()["id"] : Json();
  body["items"] = std::move(items);
  if (auto edit = edits_.find(n); edit != edits_.end()) edit->second(body);
  if (every_) every_(body);
  return FakeAccountService::json(200, body);
}

}  // namespace ostrel::testing
