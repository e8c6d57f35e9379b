// The agent's activity log: one text line per step the agent takes with
// another agent, each carrying the SHA-256 of the line before it, so a
// reader can tell whether any line was changed, removed or reordered.
// `FileAudit` writes "agent-audit.log" through `AuditDisk`, a seam of three
// file operations (append, data sync, truncate) that tests fault. It keeps
// the length of the verified lines and cuts the file back to it before each
// append, so a torn or unsynced line never stays under a later one; at open
// an unterminated last line (a write torn by a crash) is cut off before the
// chain is read. Every other break fails with "audit chain broken".
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "msg/proto/ids.h"

namespace ostrel::msg::agent_intents {

inline constexpr std::string_view kChainBroken = "audit chain broken";

enum class AuditDirection : std::uint8_t { In, Out, Local };

struct AuditRecord {
  std::uint64_t at = 0;
  AuditDirection direction = AuditDirection::In;
  Handle peer;
  std::string kind;    // the intent's kind name, or "-"
  std::string intent;  // 32 hex digits, or "-"
  std::string thread;
  std::string digest;  // sha256_hex of the intent's encoding or of the raw bytes, or "-"
  std::string outcome;
  std::vector<std::string> disclosed;
  std::string reason;

  bool operator==(const AuditRecord&) const = default;
};

class AuditSink {
 public:
  virtual ~AuditSink() = default;
  // Never fails towards the caller: a record that cannot be written is lost.
  virtual void append(const AuditRecord& record) = 0;
  virtual std::vector<AuditRecord> records() = 0;
};

struct AuditError {
  enum class Kind : std::uint8_t { Io, InvalidData };
  Kind kind;
  std::string message;
  bool operator==(const AuditError&) const = default;
};

std::string sha256_hex(ByteView bytes);

// The file operations of the log. Each opens the file, does its one thing
// and closes it again.
class AuditDisk {
 public:
  virtual ~AuditDisk() = default;
  // Appends the bytes, creating the file with mode 0600; may leave part of
  // them written when it fails.
  virtual std::expected<void, AuditError> append(const std::filesystem::path& path, std::string_view bytes) = 0;
  virtual std::expected<void, AuditError> data_sync(const std::filesystem::path& path) = 0;
  // Cuts the file to `length` bytes; a missing file is left missing.
  virtual std::expected<void, AuditError> truncate(const std::filesystem::path& path, std::uint64_t length) = 0;
};

AuditDisk& system_audit_disk();

struct AuditChain {
  std::vector<AuditRecord> records;
  std::string head;
};

class FileAudit final : public AuditSink {
 public:
  static std::expected<FileAudit, AuditError> open(std::filesystem::path path,
                                                   AuditDisk& disk = system_audit_disk());
  // Reads and verifies every line; a missing file is an empty chain.
  static std::expected<AuditChain, AuditError> read_chain(const std::filesystem::path& path);

  void append(const AuditRecord& record) override;
  std::vector<AuditRecord> records() override;

  const std::string& head() const { return head_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  FileAudit(std::filesystem::path path, AuditDisk& disk, std::string head, std::uint64_t length)
      : path_(std::move(path)), disk_(&disk), head_(std::move(head)), length_(length) {}

  std::filesystem::path path_;
  AuditDisk* disk_;
  std::string head_;
  std::uint64_t length_;  // bytes of the verified lines
};

}  // namespace ostrel::msg::agent_intents
