// Business-governance records in the plain local database: a money ledger,
// compliance obligations with deadlines and a register of legal documents.
// The program only lists them and changes a compliance item's status; the
// rows come into the file by other means.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/json.h"
#include "desktop/assistant/local_db/plain_db.h"

namespace ostrel::local_db {

Status init_governance_db(const std::filesystem::path& db);
Result<json::Json> list_ledger(const std::filesystem::path& db);            // newest date text first
Result<json::Json> list_compliance_items(const std::filesystem::path& db);  // earliest deadline text first
Result<json::Json> list_legal_documents(const std::filesystem::path& db);   // as stored
Status update_compliance_status(const std::filesystem::path& db, std::int64_t id, const std::string& status);

}  // namespace ostrel::local_db
