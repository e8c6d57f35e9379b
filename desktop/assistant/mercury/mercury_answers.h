// The Mercury bank's answers as the connector reads them: the account list
// and the transaction list. Keys a record does not name are ignored; a
// required key that is missing or a value of the wrong type fails the whole
// answer with a description of the fault.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace ostrel::mercury {

struct MercuryAccount {
  std::string id;
  std::string name;
  double current_balance = 0;
  double available_balance = 0;
  std::string status;
  std::string type;
};

struct MercuryTransaction {
  std::string id;
  double amount = 0;
  std::optional<std::string> posted_at;
  std::string created_at;
  std::string status;
  std::optional<std::string> bank_description;
  std::optional<std::string> counterparty_name;
  std::optional<std::string> note;
  std::optional<std::string> kind;
};

// {"accounts": [...]} and {"transactions": [...]}.
std::expected<std::vector<MercuryAccount>, std::string> read_accounts(std::string_view body);
std::expected<std::vector<MercuryTransaction>, std::string> read_transactions(std::string_view body);

// The current balances added one after another in the order received.
double total_balance(const std::vector<MercuryAccount>& accounts);

// All nine keys, a missing optional value as null.
json::Json to_json(const MercuryTransaction& transaction);

}  // namespace ostrel::mercury
