// Importing a generated Telegram Desktop export of about 100 MiB (100,000
// messages, texts as strings and entity arrays, photos, voice notes, service
// messages, a group and a channel) through the desktop's reader, beside
// python3's `json.load` of the same file. Prints the medians of three runs;
// the goal is a reader no slower than `json.load`.
#include <cstdio>
#include <fstream>

#include "bench/figures.h"
#include "core/process.h"
#include "desktop/sources/telegram/export_import.h"
#include "desktop/sources/telegram/export_reader.h"
#include "testing/telegram_export.h"
#include "testing/temp_folder.h"

using namespace ostrel;

int main() {
  testing::TempFolder root{"telegram-export-bench"};
  const auto file = root.path() / "result.json";
  testing::ExportShape shape;
  shape.persons = 400;
  shape.messages_per_person = 248;  // with a service message and saved messages: 99,601 messages
  shape.group_messages = 0;
  shape.spacing = 600;
  shape.text_bytes = 600;
  std::string bytes = testing::export_file(shape);
  while (bytes.size() > telegram::kMaxExportBytes) {  // as close under 100 MiB as the texts allow
    shape.text_bytes -= 10;
    bytes = testing::export_file(shape);
  }
  std::ofstream(file, std::ios::binary) << bytes;
  std::printf("export: %zu bytes, %d personal chats\n", bytes.size(), shape.persons);
  if (bytes.empty()) return 1;
  bytes.clear();
  bytes.shrink_to_fit();

  std::vector<double> ours, python;
  for (int run = 0; run < 3; ++run) {
    auto start = std::chrono::steady_clock::now();
    auto result = telegram::read_export(file, shape.now, [](bool) { return true; });
    ours.push_back(bench::ms_since(start));
    if (!result) {
      std::printf("import failed: %s\n", result.error().c_str());
      return 1;
    }
    if (run == 0) std::printf("rows: %zu\n", (*result)["rows"].size());
  }
  for (int run = 0; run < 3; ++run) {
    process::SpawnOptions options;
    options.argv = {"/usr/bin/python3", "-c",
                    "import json,sys,time\n"
                    "t=time.perf_counter()\n"
                    "with open(sys.argv[1],'rb') as f: json.load(f)\n"
                    "print((time.perf_counter()-t)*1000)\n",
                    file.string()};
    options.environment = {"PATH=/usr/bin:/bin"};
    auto child = process::Child::spawn(options);
    if (!child) {
      std::printf("python3 failed to start: %s\n", child.error().c_str());
      return 1;
    }
    auto deadline = process::Clock::now() + std::chrono::minutes(2);
    auto line = child->read_line(64, deadline);
    child->wait(deadline);
    python.push_back(std::atof(line.line.c_str()));
  }
  double a = bench::median(ours), b = bench::median(python);
  std::printf("telegram import (read + project): %.1f ms median\n", a);
  std::printf("python3 json.load:                 %.1f ms median\n", b);
  std::printf("ratio: %.2f (goal: at most 1.00)\n", a / b);
  return 0;
}
