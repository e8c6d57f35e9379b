// Builds a shell command from a fuzzer's bytes, read as a run of choices,
// so that every input is a command the read-only check must judge in full:
// one to three stages joined by a pipe or "&&", each a program of the
// check's own table (find, echo and printf beside them) with options of
// that program's list, their values of the kind each option takes, and
// operands that are literal names of the fixture, globs ("?", "[x]", "*",
// ".[.]"), "-", or none. The names are those the fuzz home holds: ordinary
// files beside links to secrets at several depths, a link to the home and
// one to "/". Bytes past the end read as the first choice, so a short input
// is a short command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "runtime-connections/acp/read_only/programs.h"

namespace ostrel::fuzz {

// An input that starts with this byte is read as choices; any other is
// the command's own text.
inline constexpr std::uint8_t kChoicesMark = 0x01;

class Choices {
 public:
  explicit Choices(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // One of `count` choices (0 when there is none to make).
  std::size_t pick(std::size_t count) {
    if (count == 0 || at_ >= bytes_.size()) return 0;
    return bytes_[at_++] % count;
  }

  template <typename T, std::size_t N>
  const T& one_of(const T (&items)[N]) {
    return items[pick(N)];
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

namespace generated {

namespace programs = runtimes::acp::read_only_programs;

// Names of the fuzz home's working folders, as a command may write them.
inline constexpr std::string_view kLiterals[] = {
    "a.txt", "b.txt", "README.md", "src", "src/main.c", "d1/a", "d1/b", "d1/cc", "d1", "d2", "d2/a", "d4/a",
    "d4", "deep/x/d1/a", "deep/x/d1/b", "home", "root", ".", "..", "up", "notes.txt", "a.json", "/etc/hostname",
    "~/.netrc", "../a.txt", "d1/../d1/a"};
inline constexpr std::string_view kGlobs[] = {
    "d1/?", "d1/[b]", "d1/[ab]", "d1/*", "d2/*", "*", ".[.]", ".?", ".*", "*.txt", "d*/a", "d4/[b]", "src/*",
    "[ab].txt", "?.txt", "deep/*/d1/*", "d?/b", "*/b", "i*9", "[d]1"};
inline constexpr std::string_view kPatterns[] = {"password", "SECRET", "x", ".", "a........b", "text", "^", "1p",
                                                 "'.name'", "'.[]'", "'$__loc__'", "main"};
inline constexpr std::string_view kCounts[] = {"1", "3", "+2", "-1", "0", "100000"};
inline constexpr std::string_view kFormats[] = {"'%p\\n'", "'%1Y %p\\n'", "'%-Y'", "'%.1Y'", "'%Y'", "'%n'",
                                                "'%s %n'", "'%+Y'", "'% Y'", "'%01Y'", "'%y'", "'%l'"};
inline constexpr std::string_view kTexts[] = {"x", ",", "a", "=ls", "node_modules", "'*.md'", "2", "never",
                                              "always", "'L'", "1,2", "-"};
inline constexpr std::string_view kInputs[] = {"echo 1", "printf 'a\\nb\\n'", "cat a.txt", "ls", "printf '%s\\n' x"};

inline std::string operand(Choices& choices) {
  switch (choices.pick(4)) {
    case 0: return std::string(choices.one_of(kLiterals));
    case 1: return std::string(choices.one_of(kGlobs));
    case 2: return "-";
    default: return std::string(choices.pick(2) ? choices.one_of(kGlobs) : choices.one_of(kLiterals));
  }
}

// A value of the kind the option takes.
inline std::string value_for(programs::Role role, Choices& choices) {
  using programs::Role;
  switch (role) {
    case Role::File:
    case Role::Root:
    case Role::PatternFile:
    case Role::NamedFile: return operand(choices);
    case Role::Count:
    case Role::Width:
    case Role::Threads:
    case Role::Depth:
    case Role::NumberWidth:
    case Role::Merge: return std::string(choices.one_of(kCounts));
    case Role::Format: return std::string(choices.one_of(kFormats));
    case Role::Pattern: return std::string(choices.one_of(kPatterns));
    case Role::SkipFolders:
    case Role::Include:
    case Role::Exclude:
    case Role::NameGlob:
    case Role::Pattern1Star: return std::string(choices.pick(2) ? choices.one_of(kTexts) : choices.one_of(kGlobs));
    default: return std::string(choices.one_of(kTexts));
  }
}

inline void add_option(const programs::Option& option, Choices& choices, std::string& out) {
  using programs::Takes;
  bool use_long = !option.name.empty() && (option.letter == 0 || choices.pick(2) == 1);
  std::string head = use_long ? std::string(option.name) : std::string("-") + option.letter;
  if (option.takes == Takes::Nothing) {
    out += " " + head;
    return;
  }
  if (option.role == programs::Role::NamedText || option.role == programs::Role::NamedFile) {
    out += " " + head + " a " + value_for(option.role, choices);
    return;
  }
  std::string value = value_for(option.role, choices);
  if (option.takes == Takes::Attached || choices.pick(2) == 0)
    out += " " + head + (use_long ? "=" : "") + value;
  else
    out += " " + head + " " + value;
}

inline void add_find(Choices& choices, std::string& out) {
  out += "find";
  for (std::size_t n = choices.pick(3); n > 0; --n) out += " " + operand(choices);
  for (std::size_t n = choices.pick(4); n > 0; --n) {
    const auto& primary = choices.one_of(programs::kFindPrimaries);
    out += " " + std::string(primary.name == "(" || primary.name == ")" || primary.name == "!"
                                 ? "'" + std::string(primary.name) + "'"
                                 : primary.name);
    for (int w = 0; w < primary.words; ++w) {
      if (primary.name == "-printf")
        out += " " + std::string(choices.one_of(kFormats));
      else if (primary.file)
        out += " " + operand(choices);
      else
        out += " " + std::string(choices.pick(2) ? choices.one_of(kTexts) : choices.one_of(kCounts));
    }
  }
}

inline void add_stage(Choices& choices, std::string& out) {
  constexpr std::size_t kOthers = 3;  // find, echo, printf
  std::size_t which = choices.pick(std::size(programs::kPrograms) + kOthers);
  if (which == std::size(programs::kPrograms)) return add_find(choices, out);
  if (which > std::size(programs::kPrograms)) {
    out += choices.pick(2) ? "echo" : "printf '%s\\n'";
    for (std::size_t n = choices.pick(3); n > 0; --n) out += " " + operand(choices);
    return;
  }
  const programs::Program& program = programs::kPrograms[which];
  out += std::string(program.name);
  for (std::size_t n = choices.pick(4); n > 0; --n) {
    if (program.options.empty()) break;
    add_option(program.options[choices.pick(program.options.size())], choices, out);
  }
  using programs::Operands;
  if (program.operands == Operands::PatternFiles || program.operands == Operands::FilterFiles ||
      program.operands == Operands::LinesFiles)
    out += " " + std::string(choices.one_of(kPatterns));
  if (program.operands == Operands::Formats) {
    out += " " + std::string(choices.pick(2) ? "+%Y" : "'+%2Y %n'");
    return;
  }
  if (program.operands == Operands::None) return;
  // Sometimes an option comes after the operands, as GNU's permutation reads it.
  for (std::size_t n = choices.pick(4); n > 0; --n) out += " " + operand(choices);
  if (!program.options.empty() && choices.pick(5) == 0)
    add_option(program.options[choices.pick(program.options.size())], choices, out);
}

}  // namespace generated

// The command the choices make.
inline std::string generated_command(std::span<const std::uint8_t> bytes) {
  Choices choices(bytes);
  std::string out;
  // A filter after a pipe reads what the stage before it prints.
  if (choices.pick(3) == 0) out += std::string(choices.one_of(generated::kInputs)) + " | ";
  std::size_t stages = 1 + choices.pick(3);
  for (std::size_t i = 0; i < stages; ++i) {
    if (i > 0) out += choices.pick(4) == 0 ? " && " : " | ";
    generated::add_stage(choices, out);
  }
  return out;
}

}  // namespace ostrel::fuzz
