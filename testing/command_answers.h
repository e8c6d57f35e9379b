// The answers of the desktop commands whose shapes the interface's views
// read, as their real handlers give them, for the web interface's tests:
// their stand-in for the back end answers with these, and refuses an answer
// a test wrote by hand that holds a key these never hold.
//
// `command_answers_text` runs `ostrel-desktop-harness` from `bin_dir` on
// fixture homes (Messages and WhatsApp stores in those applications' own
// schemas, an owner signed in against a stand-in account service) and
// gives one JSON object, {"answers": {NAME: {"command": C, "args": ARGS,
// "answer": VALUE}, ...}}, one recording a line, in a fixed order. A NAME is
// the command, or the command, a space and what sets the recording apart.
// The answers hold nothing of the run (no folder or port); the reads of
// the last 30 days' activity are made over messages dated from the run's
// own clock and written with their times moved to one fixed moment, so the
// text is the same on every run.
//
// `ostrel-command-answers` prints it; the web tests read the copy kept at
// kCommandAnswersPath, which a test holds equal to a fresh run.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace ostrel::testing {

inline constexpr char kCommandAnswersPath[] = "web/test/command_answers.json";

std::expected<std::string, std::string> command_answers_text(const std::filesystem::path& bin_dir);

}  // namespace ostrel::testing
