// The photo library as the bridge sees it: who may read it, its assets and
// albums, and what each asset's file says about itself. The bridge's C
// functions (photo_bridge.h) hold no knowledge of where the library lives;
// the program uses FolderLibrary, a picture folder of this computer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native/photos/file_metadata.h"

namespace ostrel::photos {

// Access levels, as the desktop reads them.
inline constexpr int kAccessNotDetermined = 0;
inline constexpr int kAccessRestricted = 1;
inline constexpr int kAccessDenied = 2;
inline constexpr int kAccessFull = 3;
inline constexpr int kAccessLimited = 4;

struct Asset {
  std::string id;  // the path below the library folder, "/" between names
  std::filesystem::path path;
  FileKind kind = FileKind::none;
  bool video = false;
  int width = 0;
  int height = 0;
  double duration = 0;
  bool favorite = false;
  bool screenshot = false;
  bool cloud_only = false;  // listed, but its picture is not on this computer
  std::optional<std::int64_t> created_ms;
  std::optional<std::int64_t> modified_ms;
  std::string filename;
  std::optional<Coordinate> location;
  std::string album;  // the id of the album holding it; empty at the top
};

struct Album {
  std::string id;  // the folder's path below the library folder
  std::string title;
};

class PhotoLibrary {
 public:
  virtual ~PhotoLibrary() = default;
  // The current level, never asking.
  virtual int access() = 0;
  // Asks for access when it was never asked; answers the level then.
  virtual int request_access() = 0;
  // Every visible asset (any order); none when the library cannot be read.
  virtual std::optional<std::vector<Asset>> assets() = 0;
  // One visible asset by id; none for an id that names none.
  virtual std::optional<Asset> asset(std::string_view id) = 0;
  // Whether the id names a file that the library hides.
  virtual bool hidden(std::string_view id) = 0;
  // Every album with at least one visible asset, by id; none when the
  // library cannot be read.
  virtual std::optional<std::vector<Album>> albums() = 0;
  virtual std::optional<Album> album(std::string_view id) = 0;
  // The folder to watch for changes (empty: nothing to watch).
  virtual std::filesystem::path watch_root() = 0;
};

// A picture folder. Every picture (JPEG, PNG, HEIC, WebP, GIF, TIFF) and
// video (MP4, QuickTime) below it is an asset, known by its content, never
// by its name; names beginning with a dot are hidden, symbolic links are not
// followed and each sub-folder is an album. `<root>/.ostrel-library.json`
// may name favourites ("favorites"), assets held only in the cloud ("cloud")
// and a fixed access level ("access", for tests; 3 and 4 hold only once the
// owner connected). The level is 3 once
// `request_access` found the folder readable (a marker in `state_dir`, or
// for this process only when there is none), 2 while the folder cannot be
// read, 0 before.
class FolderLibrary : public PhotoLibrary {
 public:
  FolderLibrary(std::filesystem::path root, std::filesystem::path state_dir);
  ~FolderLibrary() override;

  int access() override;
  int request_access() override;
  std::optional<std::vector<Asset>> assets() override;
  std::optional<Asset> asset(std::string_view id) override;
  bool hidden(std::string_view id) override;
  std::optional<std::vector<Album>> albums() override;
  std::optional<Album> album(std::string_view id) override;
  std::filesystem::path watch_root() override { return root_; }

 private:
  struct Cache;
  std::filesystem::path root_;
  std::filesystem::path state_dir_;
  std::unique_ptr<Cache> cache_;
  bool connected_ = false;  // without a state folder
};

// The library folder the program reads when none is set: the owner's XDG
// pictures folder (`~/.config/user-dirs.dirs`), else `~/Pictures`.
std::filesystem::path default_pictures_folder();

}  // namespace ostrel::photos
