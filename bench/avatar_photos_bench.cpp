// Avatars from 400 new Messages photos: each file checked as a source file
// and turned into an avatar JPEG of at most 256 pixels, beside libvips' own
// `vipsthumbnail --size 256` on the same files in one run. The photos are
// JPEG, PNG and HEIC of 1 to 12 megapixels.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <vips/vips.h>

#include "desktop/sources/source_avatars/candidates.h"
#include "testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPhotos = 400;

// A noisy colour picture of `megapixels` at 4:3, saved in the suffix's format.
bool picture(const fs::path& path, int megapixels) {
  int width = static_cast<int>(std::sqrt(megapixels * 1'000'000.0 * 4 / 3));
  int height = width * 3 / 4;
  VipsImage* noise = nullptr;
  VipsImage* bands = nullptr;
  VipsImage* bytes = nullptr;
  bool ok = vips_gaussnoise(&noise, width, height, "mean", 128.0, "sigma", 40.0, nullptr) == 0;
  VipsImage* channels[] = {noise, noise, noise};
  ok = ok && vips_bandjoin(channels, &bands, 3, nullptr) == 0 && vips_cast_uchar(bands, &bytes, nullptr) == 0 &&
       vips_image_write_to_file(bytes, path.c_str(), nullptr) == 0;
  for (VipsImage* image : {noise, bands, bytes}) {
    if (image != nullptr) g_object_unref(image);
  }
  return ok;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  if (VIPS_INIT("avatar-bench") != 0) return 1;
  ostrel::testing::TempFolder folder{"avatar-bench"};
  const fs::path root = folder.path();
  // Twelve distinct photos, copied to 400 files of their kinds.
  std::vector<fs::path> sources;
  for (const char* suffix : {".jpg", ".png", ".heic"}) {
    for (int megapixels : {1, 4, 8, 12}) {
      fs::path path = root / ("source-" + std::to_string(megapixels) + suffix);
      if (!picture(path, megapixels)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
      }
      sources.push_back(path);
    }
  }
  fs::create_directory(root / "photos");
  std::vector<fs::path> photos;
  for (int i = 0; i < kPhotos; ++i) {
    const fs::path& source = sources[i % sources.size()];
    fs::path copy = root / "photos" / ("p" + std::to_string(i) + source.extension().string());
    fs::copy_file(source, copy);
    photos.push_back(copy);
  }

  auto start = Clock::now();
  int made = 0;
  for (const auto& photo : photos) {
    auto checked = ostrel::source_avatars::inside(root, photo);
    if (!checked) continue;
    auto found = ostrel::source_avatars::found("phone:+15550100001", *checked);
    if (ostrel::source_avatars::avatar_jpeg(std::get<ostrel::source_avatars::FileImage>(found.image))) ++made;
  }
  double ours = seconds_since(start);

  fs::create_directory(root / "out");
  std::string command = "vipsthumbnail --size 256 -o '" + (root / "out").string() + "/%s.jpg[Q=82,strip]'";
  for (const auto& photo : photos) command += " '" + photo.string() + "'";
  start = Clock::now();
  int rc = std::system(command.c_str());
  double theirs = seconds_since(start);

  std::printf("avatars from %d photos (JPEG, PNG, HEIC of 1-12 MP): %d made in %.2f s (%.1f ms each)\n", kPhotos, made,
              ours, ours * 1000 / kPhotos);
  if (rc == 0) {
    std::printf("vipsthumbnail --size 256 on the same files: %.2f s; ratio %.2fx (goal: within 1.5x)\n", theirs,
                ours / theirs);
  } else {
    std::printf("vipsthumbnail did not run (install libvips-tools)\n");
  }
  return 0;
}
