// Test releases: a minisign key pair made and used by Debian's `minisign`,
// and gzip-compressed tar archives built entry by entry (including entries
// a sound archive never has).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/bytes.h"

namespace ostrel::testing {

class ReleaseSigner {
 public:
  // Makes a key pair without a password in `dir`.
  static std::expected<ReleaseSigner, std::string> create(const std::filesystem::path& dir);

  // The public key as the updater takes it: the base64 text of the key file.
  const std::string& public_key() const { return public_key_; }

  // The signature of `content` as the feed gives it: the base64 text of the
  // signature file. `legacy` signs the content itself instead of its hash.
  std::expected<std::string, std::string> sign(const Bytes& content, bool legacy = false) const;

 private:
  std::filesystem::path dir_;
  std::string public_key_;
};

struct ArchiveEntry {
  enum class Kind { File, Folder, Symlink, Hardlink, Fifo };
  std::string name;
  Kind kind = Kind::File;
  std::string content;  // a file's content, or a link's target
  int mode = 0644;
};

Bytes tar_gz(const std::vector<ArchiveEntry>& entries);

// An application folder `name` holding an executable `bin/ostrel-desktop`
// whose content is `program`.
std::vector<ArchiveEntry> app_folder(const std::string& name, const std::string& program);

}  // namespace ostrel::testing
