// The application configuration: one fixed value compiled into the program.
// It names the application, declares its one main window, carries the
// content-security policy and the window capabilities, says where the
// interface comes from, and configures the updater. Nothing of it is read
// from a file at run time and nothing changes it later; its literal values
// are checked when the application context is built.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "desktop/app/capabilities.h"
#include "desktop/app/shell.h"

namespace ostrel::app {

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  // The deployer's minisign public key: the base64 text of the key file.
  std::string public_key;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string authors;
  std::string description;
  std::string package_name;
  std::vector<WindowConfig> windows;
  std::string content_security_policy;
  std::vector<Capability> capabilities;
  std::string development_url;  // used by development builds only
  std::string release_source;   // the export folder, relative to the desktop program's folder
  std::vector<std::string> bundle_icons;
  UpdaterConfig updater;
};

struct Version {
  unsigned major = 0, minor = 0, patch = 0;
  std::string pre_release;
  std::string build;
};

// The program's configuration.
const AppConfig& program_config();

// A semantic version ("0.1.1", "1.2.3-beta.1+7"); fails on anything else.
std::expected<Version, std::string> parse_version(std::string_view text);

// Checks the literal values: the version, the development address, the
// updater's addresses and key, and that every capability names known
// permissions (the resolved table is given back).
std::expected<ShellAcl, std::string> validate(const AppConfig& config);

}  // namespace ostrel::app
