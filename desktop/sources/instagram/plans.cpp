#include "desktop/sources/instagram/plans.h"

#include <algorithm>

#include "desktop/account/owner_guard.h"
#include "desktop/local_store/store_bridge.h"

namespace ostrel::instagram {

namespace {

using json::Json;

constexpr std::size_t kMaxAccountDigits = 30;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace

boost::asio::awaitable<std::expected<Json, std::string>> instagram_plans(app::AppHandle app, PlansRequest request) {
  const std::uint64_t generation = ostrel_account::account_generation(app);
  auto status = co_await ostrel_account::ostrel_account_status(app);
  if (!status) co_return fail(status.error());
  if (!*status) co_return fail(ostrel_account::kSignInFirstText);
  if ((*status)->sub != request.expected_owner || ostrel_account::account_generation(app) != generation) {
    co_return fail(ostrel_account::kAccountChangedText);
  }
  const std::string& account = request.account;
  if (account.empty() || account.size() > kMaxAccountDigits ||
      !std::all_of(account.begin(), account.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    co_return fail(kReconnectPlanText);
  }
  Json action;
  if (request.operation == "list") {
    action = Json{{"command", "instagram_plans"}, {"username", account}, {"id", nullptr}};
  } else if (request.operation == "get") {
    if (!request.id) co_return fail(kChoosePlanText);
    action = Json{{"command", "instagram_plans"}, {"username", account}, {"id", *request.id}};
  } else if (request.operation == "save") {
    if (!request.plan) co_return fail(kChoosePhotosText);
    action = Json{{"command", "save_instagram_plan"}, {"username", account}, {"plan", *request.plan}};
  } else {
    co_return fail(kUnsupportedPlanText);
  }
  auto answer = co_await local_store::request(app, generation, request.expected_owner, std::move(action));
  if (!answer) {
    if (answer.error() == local_store::kOperationFailedText) co_return fail(kPlanRefusedText);
    co_return fail(answer.error());
  }
  co_return std::move(*answer);
}

}  // namespace ostrel::instagram
