// Naming photo places from the gazetteer: the load of the list and its
// grid (time and memory), then 10,000 photos named through the photo
// bridge beside the bare nearest-town search of the same grid, and a scan
// of every town for a few of them to show what the grid saves.
//
//   build/bench/photo_places_bench [GAZETTEER_FOLDER]
//
// Goal: naming within 2x the bare nearest-town search.
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "bench/figures.h"
#include "native/photos/gazetteer.h"
#include "native/photos/photo_bridge.h"

using namespace ostrel::photos;
using ostrel::bench::median;
using ostrel::bench::ms_since;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : OSTREL_GAZETTEER_DIR;
  constexpr int kPhotos = 10'000;
  constexpr int kRuns = 5;
  constexpr int kScanned = 100;

  std::vector<double> loads;
  std::optional<Gazetteer> g;
  for (int i = 0; i < 3; ++i) {
    auto start = Clock::now();
    auto read = Gazetteer::load(folder);
    loads.push_back(ms_since(start));
    if (!read) {
      std::fprintf(stderr, "photo_places_bench: %s\n", read.error().c_str());
      return 1;
    }
    g.emplace(std::move(*read));
  }
  std::printf("gazetteer: %zu towns, loaded in %.1f ms, %.1f MB in memory\n", g->size(), median(loads),
              static_cast<double>(g->memory_bytes()) / 1e6);

  // Photos taken in and around towns, and one in ten at sea or far away.
  std::mt19937 random(11);
  std::uniform_int_distribution<std::size_t> pick(0, g->size() - 1);
  std::uniform_real_distribution<double> jitter(-0.2, 0.2), latitude(-60, 70), longitude(-180, 180);
  std::vector<std::pair<double, double>> photos;
  for (int i = 0; i < kPhotos; ++i) {
    if (i % 10 == 0) {
      photos.emplace_back(latitude(random), longitude(random));
    } else {
      const Town& t = g->town(pick(random));
      photos.emplace_back(std::clamp(t.latitude + jitter(random), -90.0, 90.0),
                          std::clamp(t.longitude + jitter(random), -180.0, 180.0));
    }
  }

  ostrel_photos_use_places(folder.c_str());
  std::free(ostrel_photos_reverse_geocode(0, 0));  // the bridge reads its list once, before the timing

  std::vector<double> bare, named;
  std::size_t found = 0, names = 0;
  for (int run = 0; run < kRuns; ++run) {
    auto start = Clock::now();
    found = 0;
    for (const auto& [lat, lon] : photos) found += g->nearest(lat, lon).has_value() ? 1 : 0;
    bare.push_back(ms_since(start));

    start = Clock::now();
    names = 0;
    for (const auto& [lat, lon] : photos) {
      char* answer = ostrel_photos_reverse_geocode(lat, lon);
      names += answer != nullptr && std::strstr(answer, "\"name\":null") == nullptr ? 1 : 0;
      std::free(answer);
    }
    named.push_back(ms_since(start));
  }
  auto start = Clock::now();
  for (int i = 0; i < kScanned; ++i) (void)g->nearest_by_scan(photos[i].first, photos[i].second);
  const double scan_each = ms_since(start) / kScanned;

  const double ratio = median(named) / median(bare);
  std::printf("bare nearest-town search: %d photos in %.2f ms (%zu near a town)\n", kPhotos, median(bare), found);
  std::printf("naming through the bridge: %d photos in %.2f ms (%zu named) = %.2fx the bare search (goal 2x)\n", kPhotos,
              median(named), names, ratio);
  std::printf("a scan of every town instead: %.3f ms a photo, %.0f ms for %d photos\n", scan_each, scan_each * kPhotos,
              kPhotos);
  return ratio <= 2.0 ? 0 : 1;
}
