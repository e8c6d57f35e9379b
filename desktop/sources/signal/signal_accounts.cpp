#include "desktop/sources/signal/signal_accounts.h"

#include "core/uuid.h"

namespace ostrel::signal {

namespace {

bool phone_number(std::string_view text) {
  if (text.size() < 8 || text.size() > 16 || text[0] != '+' || text[1] == '0') return false;
  for (char c : text.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool valid_recipient(std::string_view text) {
  if (phone_number(text)) return true;
  auto id = uuid::parse(text);
  return id && uuid::hyphenated(*id) == text;
}

std::optional<json::Json> account_listing(std::string_view bytes) {
  auto listing = json::parse_strict(bytes);
  if (!listing || !listing->is_array()) return std::nullopt;
  for (const auto& account : *listing) {
    if (!account.is_object()) return std::nullopt;
  }
  return std::move(*listing);
}

std::optional<std::string> linked_account(std::string_view bytes) {
  auto listing = account_listing(bytes);
  if (!listing || listing->size() != 1) return std::nullopt;
  const json::Json& account = (*listing)[0];
  if (auto number = account.find("number"); number != account.end() && number->is_string()) {
    const auto& text = number->get_ref<const std::string&>();
    if (phone_number(text)) return text;
  }
  auto id = account.find("uuid");
  if (id == account.end() || !id->is_string()) id = account.find("aci");
  if (id == account.end() || !id->is_string()) return std::nullopt;
  const auto& text = id->get_ref<const std::string&>();
  if (valid_recipient(text) && !text.starts_with('+')) return text;
  return std::nullopt;
}

boost::asio::awaitable<std::expected<std::string, std::string>> current_account(Scope scope,
                                                                                std::filesystem::path data_dir,
                                                                                std::uint64_t account_generation) {
  using Result = std::expected<std::string, std::string>;
  Pair pair = capture(scope, account_generation);
  auto options = command(scope.state.settings, data_dir);
  if (!options) co_return Result(std::unexpect, options.error());
  options->argv.insert(options->argv.end(), {"--output", "json", "listAccounts"});
  auto output = co_await bounded_output(std::move(*options), scope, pair, scope.state.settings.timings.list_accounts);
  if (!output) co_return Result(std::unexpect, output.error());
  auto account = linked_account(output->text());
  if (!account) co_return Result(std::unexpect, kLinkFirstText);
  co_return std::move(*account);
}

}  // namespace ostrel::signal
