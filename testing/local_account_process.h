// The local account service program started as scripts/run starts it, and
// its password sign-in spoken over HTTP on 127.0.0.1, for tests that use the
// real program rather than the in-process stand-in.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/process.h"

namespace ostrel::testing {

struct LocalAccountProcess {
  process::Child child;
  std::string address, email, password;
  std::string storage;  // the storage host of its signed uploads, "127.0.0.1:port"
};

struct LocalAccountAnswer {
  long status = 0;
  json::Json body;
  std::string text;
};

// Starts the program on `state` with `extra` arguments; nothing, with what it
// wrote on standard error in `stderr_text`, when it did not say where it
// listens.
std::optional<LocalAccountProcess> start_local_account(const std::filesystem::path& state,
                                                       const std::vector<std::string>& extra,
                                                       std::string* stderr_text = nullptr);

LocalAccountAnswer local_account_call(const LocalAccountProcess& s, const std::string& method,
                                      const std::string& path, const std::string& body = "",
                                      const std::string& token = "");

// Signs in with the test account's password and gives the access token for
// the data API; with `tools`, the token of the silent tools grant for the
// tool endpoint.
std::string local_account_sign_in(const LocalAccountProcess& s, bool tools = false);

// The access token of a grant of `scope` for `resource` (a path of the
// service: "/api/v1", "/api/mcp", ...), through the browser consent with the
// test account signed in to the service's pages, as a desktop grant is
// made; empty when the service gave no code.
std::string local_account_grant(const LocalAccountProcess& s, const std::string& scope, const std::string& resource);

}  // namespace ostrel::testing
