// The files a helper run stands on: the helper executable, which must be the
// user's own regular file that nobody else can change, the account folder
// the helper keeps its state in (mode 0700, never a symbolic link), and the
// account binding in that folder, which ties the folder to one account for
// good (mode 0600).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::helper_supervisor {

namespace fs = std::filesystem;

inline constexpr char kHelpersFolder[] = "helpers";
inline constexpr char kBindingFile[] = "account-binding";

// By lstat, not following a link: a regular file owned by this user,
// executable by it, and writable by neither its group nor others.
bool trusted_helper(const fs::path& path);

// Creates the folder with its parents (mode 0700); it must then be a folder
// itself, not a symbolic link, and is set to mode 0700.
bool prepare_account_dir(const fs::path& folder);

// What the folder's binding says.
struct Binding {
  enum class State { Unbound, Bound, Unusable };
  State state = State::Unbound;
  std::string account_hash;  // when bound: 64 lower-case hex characters
};

Binding read_binding(const fs::path& folder);

// An unbound folder takes any account; a bound one only its own; an
// unusable binding (not a private regular file, or not a hash) none.
bool binding_matches(const Binding& binding, std::string_view account_hash);

// Binds an unbound folder to the account (a new file of mode 0600, never
// through a link). False when it could not be written.
bool write_binding(const fs::path& folder, std::string_view account_hash);

bool is_account_hash(std::string_view text);

}  // namespace ostrel::helper_supervisor
