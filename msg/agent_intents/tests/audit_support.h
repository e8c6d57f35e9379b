// Test support for the activity log: a temporary folder, a disk that fails
// on request (a short write, a failed data sync) and the log's independent
// check by python3's hashlib (verify_audit.py beside this file).
#pragma once

#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "msg/agent_intents/audit.h"

namespace ostrel::msg::agent_intents::testing {

struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "agent-audit-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

class FaultyDisk final : public AuditDisk {
 public:
  int short_writes = 0;  // appends that write half the bytes, then fail
  int failed_syncs = 0;  // data syncs that fail after the whole line was written

  std::expected<void, AuditError> append(const std::filesystem::path& path, std::string_view bytes) override {
    if (short_writes > 0) {
      --short_writes;
      (void)system_audit_disk().append(path, bytes.substr(0, bytes.size() / 2));
      return std::unexpected(AuditError{AuditError::Kind::Io, "No space left on device"});
    }
    return system_audit_disk().append(path, bytes);
  }
  std::expected<void, AuditError> data_sync(const std::filesystem::path& path) override {
    if (failed_syncs > 0) {
      --failed_syncs;
      return std::unexpected(AuditError{AuditError::Kind::Io, "Input/output error"});
    }
    return system_audit_disk().data_sync(path);
  }
  std::expected<void, AuditError> truncate(const std::filesystem::path& path, std::uint64_t length) override {
    return system_audit_disk().truncate(path, length);
  }
};

// The checker's output: "<lines> <outcomes...>\n", or its complaint.
inline std::string verify_with_python(const std::filesystem::path& log) {
  std::string command = std::string("python3 '") + OSTREL_AUDIT_CHECK + "' '" + log.string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "could not start python3";
  std::string out;
  std::array<char, 256> buffer;
  while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
  int status = ::pclose(pipe);
  if (status != 0) out += " (failed)";
  return out;
}

}  // namespace ostrel::msg::agent_intents::testing
