#include "runtime-connections/acp/runs_on.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

namespace ostrel::runtimes::acp {

namespace {

// One word of a command, quotes and escapes taken away; `expands` when an
// unquoted glob or brace character or zsh's numeric glob ("<1-9>") stands
// in it, or it starts with an unquoted "~" or (zsh) "=" and a name (the
// shell may make other words of it), `assigns` when it is written as an
// assignment.
struct RunWord {
  std::string text;
  bool expands = false;
  bool assigns = false;
  bool quoted = false;
};

// The length of zsh's numeric glob ("<", digits, "-", digits, ">", either
// run of digits may be empty) at `at`, or 0. zsh reads it as part of a word
// wherever it stands, digits before it too, never as a redirection.
std::size_t numeric_glob_at(std::string_view text, std::size_t at) {
  if (at >= text.size() || text[at] != '<') return 0;
  std::size_t i = at + 1;
  auto digits = [&] {
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  };
  digits();
  if (i >= text.size() || text[i] != '-') return 0;
  ++i;
  digits();
  if (i >= text.size() || text[i] != '>') return 0;
  return i + 1 - at;
}

// One simple command: its words, redirections left out; whether a
// redirection of it writes a file (any but /dev/null), and whether a pipe
// joins it to the command before (the two run side by side).
struct RunCommand {
  std::vector<RunWord> words;
  bool redirects_to_file = false;
  bool piped = false;
};

// The simple commands of `text`, or nothing when the text holds anything
// but words, the separators ";", "&&", "||", "|", "|&" and line breaks,
// and redirections of a file descriptor to a file or another descriptor:
// a lone "&" (a job sent to the background), "(", ")", a substitution of a
// command or a process, a variable, a here-document, a line that goes on
// unquoted, a "#" (a comment, or in an interactive shell a word), and a
// "!" anywhere, which an interactive bash or zsh may expand from its
// history into other commands before it reads the line.
std::optional<std::vector<RunCommand>> simple_commands(std::string_view text) {
  if (text.find('!') != std::string_view::npos) return std::nullopt;
  std::vector<RunCommand> commands(1);
  // Whether the current simple command holds a word or a redirection.
  bool any = false;
  auto end_command = [&](bool pipe = false) -> bool {
    if (!any) return false;
    commands.emplace_back();
    commands.back().piped = pipe;
    any = false;
    return true;
  };
  auto writes_to = [&](const RunWord& target) {
    if (target.expands || target.text != "/dev/null") commands.back().redirects_to_file = true;
  };
  std::size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  auto special = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '|' || c == '<' || c == '>' ||
           c == '(' || c == ')';
  };
  // Reads one word from `i`; nothing when it holds what the grammar leaves.
  auto read_word = [&]() -> std::optional<RunWord> {
    RunWord word;
    bool name_so_far = true;  // only letters, digits and "_" before any "="
    while (i < text.size() && (!special(text[i]) || numeric_glob_at(text, i) > 0)) {
      char c = text[i];
      if (std::size_t glob = numeric_glob_at(text, i)) {
        word.text.append(text.substr(i, glob));
        word.expands = true;
        name_so_far = false;
        i += glob;
        continue;
      }
      if (c == '\'') {
        auto close = text.find('\'', i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        word.text.append(text.substr(i + 1, close - i - 1));
        word.quoted = true;
        name_so_far = false;
        i = close + 1;
        continue;
      }
      if (c == '"') {
        auto close = text.find('"', i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        std::string_view inside = text.substr(i + 1, close - i - 1);
        if (inside.find_first_of("$`\\") != std::string_view::npos) return std::nullopt;
        word.text.append(inside);
        word.quoted = true;
        name_so_far = false;
        i = close + 1;
        continue;
      }
      if (c == '\\') {
        if (i + 1 >= text.size() || text[i + 1] == '\n') return std::nullopt;
        word.text.push_back(text[i + 1]);
        word.quoted = true;
        name_so_far = false;
        i += 2;
        continue;
      }
      if (c == '$' || c == '`') return std::nullopt;
      // zsh's extended globbing adds "^" (all but), "#" (repeats) and "~"
      // (all but what follows) anywhere in a word.
      if (c == '*' || c == '?' || c == '[' || c == '{' || c == '}' || c == '^' || c == '#' || c == '~')
        word.expands = true;
      // "~" names a home or a folder the shell holds; zsh puts a program's
      // path for "=name".
      bool leads = word.text.empty() && !word.quoted;
      if (leads && (c == '~' || (c == '=' && i + 1 < text.size() && !special(text[i + 1])))) word.expands = true;
      if (c == '=' && name_so_far && !word.text.empty()) word.assigns = true;
      bool name_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      if (!name_char) name_so_far = false;
      word.text.push_back(c);
      ++i;
    }
    return word;
  };
  while (i < text.size()) {
    char c = text[i];
    if (blank(c)) {
      ++i;
      continue;
    }
    // An interactive zsh, or a bash whose start-up files turn
    // interactive_comments off, reads "#" as a word and runs what follows.
    if (c == '#') return std::nullopt;
    if (c == '\n' || c == ';') {
      if (c == ';' && i + 1 < text.size() && text[i + 1] == ';') return std::nullopt;
      if (!end_command() && c == ';') return std::nullopt;
      ++i;
      continue;
    }
    if (c == '&' || c == '|') {
      bool doubled = i + 1 < text.size() && text[i + 1] == c;
      bool pipe_both = c == '|' && i + 1 < text.size() && text[i + 1] == '&';
      // Any "&" sends the command before it to the background: in dash
      // "&>" too, which bash and zsh read as a redirection of both outputs.
      if (c == '&' && !doubled) return std::nullopt;
      if (!end_command(c == '|' && (!doubled || pipe_both))) return std::nullopt;
      i += doubled || pipe_both ? 2 : 1;
      continue;
    }
    if (c == '(' || c == ')') return std::nullopt;
    // A redirection, with the descriptor's digit that leads it. dash and
    // zsh take a run of two digits or more for the command's name, which
    // bash reads as a descriptor.
    std::size_t digits = i;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits > i + 1 && digits < text.size() && (text[digits] == '<' || text[digits] == '>')) return std::nullopt;
    if (digits < text.size() && (text[digits] == '<' || text[digits] == '>') && numeric_glob_at(text, digits) == 0) {
      char way = text[digits];
      i = digits + 1;
      if (i < text.size() && text[i] == '(') return std::nullopt;  // a process's substitution
      if (way == '<' && i < text.size() && (text[i] == '<' || text[i] == '>')) return std::nullopt;
      if (way == '>' && i < text.size() && (text[i] == '>' || text[i] == '|')) ++i;
      if (i < text.size() && text[i] == '&') {
        // To another descriptor, or closed.
        ++i;
        std::size_t start = i;
        while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '-')) ++i;
        if (i == start) return std::nullopt;
        if (i < text.size() && !special(text[i])) return std::nullopt;
        any = true;
        continue;
      }
      while (i < text.size() && blank(text[i])) ++i;
      if (i < text.size() && text[i] == '(') return std::nullopt;
      auto target = read_word();
      if (!target || target->text.empty()) return std::nullopt;
      if (way == '>') writes_to(*target);
      any = true;
      continue;
    }
    auto word = read_word();
    if (!word) return std::nullopt;
    commands.back().words.push_back(std::move(*word));
    any = true;
  }
  if (!any) {
    // Nothing after the last separator: fine after ";" or a line break,
    // not after a pipe or "&&" (the shell would wait for more).
    commands.pop_back();
    std::string_view trimmed = text;
    while (!trimmed.empty() && (blank(trimmed.back()) || trimmed.back() == '\n')) trimmed.remove_suffix(1);
    if (!trimmed.empty() && (trimmed.back() == '|' || trimmed.back() == '&')) return std::nullopt;
  }
  return commands;
}

// The shell's own commands that only print, test or move the shell, and
// run nothing: a builtin is found before any program of its name, in
// dash, bash and zsh alike (dash has no pushd or popd, and runs the first
// program of that name its PATH finds).
constexpr std::string_view kBuiltins[] = {"echo", "printf", "true", "false", "pwd", "cd", "test", "["};
// Programs that end with their work and take no option that runs another
// program: the system's own, found in its folders of programs.
constexpr std::string_view kPrograms[] = {"cat",  "head",     "wc",      "ls",   "grep", "uniq",  "cut",
                                          "tr",   "tee",      "basename", "dirname", "stat", "date", "diff",
                                          "sleep", "mkdir",   "touch",   "cp",   "mv",   "rm",    "rmdir",
                                          "ln",   "chmod",    "unzip",   "tar"};

// tar's options that run no other program: the letters of its short
// options and old-style first word, and its long options as written whole
// (an abbreviation could name one that runs a program: "--to-com").
constexpr std::string_view kTarLetters = "cxtrufzjJvCkpmOhPaWS";
constexpr std::string_view kTarLong[] = {
    "--extract",        "--get",           "--create",         "--list",           "--append",
    "--update",         "--file",          "--gzip",           "--gunzip",         "--ungzip",
    "--bzip2",          "--xz",            "--zstd",           "--auto-compress",  "--verbose",
    "--directory",      "--keep-old-files", "--skip-old-files", "--overwrite",      "--no-same-owner",
    "--no-same-permissions", "--preserve-permissions", "--same-permissions", "--touch", "--to-stdout",
    "--dereference",    "--absolute-names", "--strip-components", "--exclude",      "--totals",
    "--verify",         "--sparse",        "--no-overwrite-dir", "--wildcards",    "--no-wildcards"};

// The programs GNU tar runs by name to compress or expand an archive: its
// options and the archive's suffix name one, and reading an archive it
// takes the one its first bytes call for, whatever its options say.
constexpr std::string_view kTarHelpers[] = {"gzip", "bzip2", "xz", "lzip", "lzma", "lzop", "zstd", "compress"};

// Whether tar, given `args`, runs only its own work: each option one of
// its own that runs no program, no word the shell may make others of, and
// no archive or name with a ":" (a remote archive, reached through a
// remote shell). `lists` is set where it only lists an archive's names.
bool tar_ends(const std::vector<RunWord>& args, bool& lists) {
  bool options = true;
  bool listing = false, other_mode = false;
  for (std::size_t n = 0; n < args.size(); ++n) {
    const RunWord& word = args[n];
    if (word.expands || word.text.find(':') != std::string::npos) return false;
    if (!options || word.text.empty() || word.text == "-") continue;
    if (word.text == "--") {
      options = false;
      continue;
    }
    if (word.text.starts_with("--")) {
      std::string_view name = word.text;
      if (auto equals = name.find('='); equals != std::string_view::npos) name = name.substr(0, equals);
      if (std::find(std::begin(kTarLong), std::end(kTarLong), name) == std::end(kTarLong)) return false;
      if (name == "--list") listing = true;
      for (std::string_view mode : {"--extract", "--get", "--create", "--append", "--update"})
        if (name == mode) other_mode = true;
      continue;
    }
    // Its first word may be its letters without a dash.
    bool letters = word.text.starts_with('-') || n == 0;
    if (!letters) continue;
    std::string_view cluster = word.text;
    if (cluster.starts_with('-')) cluster.remove_prefix(1);
    for (char letter : cluster) {
      if (kTarLetters.find(letter) == std::string_view::npos) return false;
      if (letter == 't') listing = true;
      if (letter == 'c' || letter == 'x' || letter == 'r' || letter == 'u') other_mode = true;
      // What follows "f" or "C" in a dashed cluster is its value.
      if ((letter == 'f' || letter == 'C') && word.text.starts_with('-')) break;
    }
  }
  lists = listing && !other_mode;
  return true;
}

// Whether the program of the list, given `words`, may write, make or
// remove a file or change its mode: then a later name may find a program
// it put in a folder of PATH, or one it uncovered there. mkdir makes only
// empty folders, which hold no program for a name (a folder of a
// program's name is passed over) and change no path the lookup takes: a
// missing part of a folder of PATH already leaves it passed over, or the
// name refused where ".." follows it.
bool program_writes(const std::vector<RunWord>& words, bool tar_lists) {
  constexpr std::string_view kWriters[] = {"tee", "touch", "cp", "mv", "rm", "rmdir", "ln", "chmod", "unzip"};
  const std::string& name = words.front().text;
  if (std::find(std::begin(kWriters), std::end(kWriters), name) != std::end(kWriters)) return true;
  if (name == "tar") return !tar_lists;
  // uniq writes its second operand.
  if (name == "uniq")
    return std::count_if(words.begin() + 1, words.end(),
                         [](const RunWord& word) { return word.expands || !word.text.starts_with('-'); }) > 1;
  return false;
}

// Whether a word may be taken by the builtin for a name whose subscript
// bash evaluates (`test -v`, `printf -v`, an operand of `-eq`), running the
// substitution inside it: quotes do not stop that, the builtin reads the
// word's text.
bool evaluates_a_subscript(const std::vector<RunWord>& words) {
  return std::any_of(words.begin(), words.end(), [](const RunWord& word) {
    return word.text.find('[') != std::string::npos && word.text.find_first_of("$`") != std::string::npos;
  });
}

// Whether `text` is a number as written, which no shell reads as a name
// whose value it evaluates: digits, with a sign, a point or a "0x" lead.
bool number_literal(std::string_view text) {
  if (text.starts_with('-') || text.starts_with('+')) text.remove_prefix(1);
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  }
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// Whether a name the builtin looks up (`test -v`, `printf -v`) has a
// subscript other than a number: bash evaluates it as arithmetic, and a
// variable named there is evaluated by its value, which an earlier command
// may have set to a substitution ("$_" holds the last word of the command
// before).
bool evaluated_name(std::string_view text) {
  auto open = text.find('[');
  if (open == std::string_view::npos) return false;
  std::string_view subscript = text.substr(open + 1);
  if (!subscript.ends_with(']')) return true;
  subscript.remove_suffix(1);
  return !std::all_of(subscript.begin(), subscript.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether printf's format takes a number for any argument: zsh evaluates
// each such argument as arithmetic.
bool numeric_format(std::string_view format) {
  for (std::size_t at = format.find('%'); at != std::string_view::npos; at = format.find('%', at + 1)) {
    std::size_t i = at + 1;
    if (i < format.size() && format[i] == '%') {
      at = i;
      continue;
    }
    // zsh's "%1$d" names its argument by position.
    while (i < format.size() && std::string_view("-+ #0123456789.*'$").find(format[i]) != std::string_view::npos) {
      if (format[i] == '*') return true;
      ++i;
    }
    while (i < format.size() && std::string_view("hlLqjzt").find(format[i]) != std::string_view::npos) ++i;
    if (i < format.size() && std::string_view("diouxXeEfFgGaA").find(format[i]) != std::string_view::npos) return true;
  }
  return false;
}

// Whether a builtin evaluates one of its words as arithmetic where that
// may run a substitution out of a variable's value: a name with a
// subscript for "-v", an operand of test's comparisons of numbers or of
// "-t" (zsh evaluates them), an argument printf reads as a number (zsh
// does). A word the shell expands may become any of these (a glob that
// matches a file "-v" or "a[$(id)]"), or shift the others into their place.
bool evaluates_a_value(const std::vector<RunWord>& words) {
  const std::string& name = words.front().text;
  if ((name == "test" || name == "[" || name == "printf") &&
      std::any_of(words.begin() + 1, words.end(), [](const RunWord& word) { return word.expands; }))
    return true;
  constexpr std::string_view kNumberTests[] = {"-eq", "-ne", "-lt", "-le", "-gt", "-ge"};
  if (name == "test" || name == "[") {
    // The "]" that closes "[" is no operand.
    std::size_t operands = words.size() - (name == "[" && words.back().text == "]" ? 1 : 0);
    for (std::size_t n = 1; n < words.size(); ++n) {
      const std::string& text = words[n].text;
      if (text == "-v" && n + 1 < words.size() && evaluated_name(words[n + 1].text)) return true;
      if (text == "-t" && n + 1 < operands && !number_literal(words[n + 1].text)) return true;
      if (std::find(std::begin(kNumberTests), std::end(kNumberTests), text) == std::end(kNumberTests)) continue;
      if (n > 1 && !number_literal(words[n - 1].text)) return true;
      if (n + 1 < words.size() && !number_literal(words[n + 1].text)) return true;
    }
    return false;
  }
  if (name != "printf") return false;
  std::size_t n = 1;
  for (; n < words.size() && words[n].text.starts_with('-'); ++n) {
    if (words[n].text == "--") {
      ++n;
      break;
    }
    if (words[n].text == "-v" && n + 1 < words.size()) {
      if (evaluated_name(words[n + 1].text)) return true;
      ++n;
    }
  }
  if (n >= words.size() || !numeric_format(words[n].text)) return false;
  return std::any_of(words.begin() + static_cast<std::ptrdiff_t>(n) + 1, words.end(),
                     [](const RunWord& word) { return !number_literal(word.text); });
}

// Whether one simple command ends with its work, run by `shell`.
bool simple_ends(const std::vector<RunWord>& words, const RuntimeShell& shell) {
  // Redirections alone run nothing.
  if (words.empty()) return true;
  // Once the shell may have changed, a name may be its function or alias,
  // or be found in another folder of its PATH: none is known to end.
  if (shell.may_have_changed) return false;
  const RunWord& program = words.front();
  // A "[" alone closes no bracket: no shell takes it for a pattern.
  bool pattern = program.expands && program.text != "[";
  if (pattern || program.assigns || program.text.find('/') != std::string::npos) return false;
  const std::string& name = program.text;
  if (std::find(std::begin(kBuiltins), std::end(kBuiltins), name) != std::end(kBuiltins))
    return !evaluates_a_subscript(words) && !evaluates_a_value(words);
  if (std::find(std::begin(kPrograms), std::end(kPrograms), name) == std::end(kPrograms)) return false;
  if (!system_program_found(name, shell)) return false;
  if (name != "tar") return true;
  bool lists = false;
  if (!tar_ends(std::vector<RunWord>(words.begin() + 1, words.end()), lists)) return false;
  return std::all_of(std::begin(kTarHelpers), std::end(kTarHelpers),
                     [&](std::string_view helper) { return no_other_program_found(helper, shell); });
}

// Whether a simple command may write a file: a redirection of it, or a
// program of the list that writes (any other leaves nothing known to end).
bool command_writes(const RunCommand& command) {
  if (command.redirects_to_file) return true;
  if (command.words.empty()) return false;
  const std::string& name = command.words.front().text;
  if (std::find(std::begin(kBuiltins), std::end(kBuiltins), name) != std::end(kBuiltins)) return false;
  bool lists = false;
  if (name == "tar" && !tar_ends(std::vector<RunWord>(command.words.begin() + 1, command.words.end()), lists))
    return true;
  return program_writes(command.words, lists);
}

// The working folders by real path, with the calls that may run on there.
struct Folders {
  std::mutex lock;
  std::map<std::string, std::vector<std::string>, std::less<>> running;
  // Conversations ending, counted by folder: an ending client marks what it
  // left only once its runtime has stopped.
  std::map<std::string, std::size_t, std::less<>> ending;
};
Folders& folders() {
  static Folders all;
  return all;
}

// The calls a folder names, the first few.
constexpr std::size_t kMaxFolderCalls = 8;
// Folders kept; past them every folder counts as one where work runs on.
constexpr std::size_t kMaxFolders = 4096;

std::string real_folder(std::string_view folder) {
  std::error_code error;
  auto real = std::filesystem::canonical(std::filesystem::path(folder), error);
  return error ? std::filesystem::path(folder).lexically_normal().native() : real.native();
}

// Whether the read-only check approves the command in the working folder,
// from the folder as the shell started there, in a shell no earlier command
// may have changed: its programs only inspect, with options vetted one by
// one, and end with their work.
bool read_only_ends(std::string_view command, const RuntimeShell& shell) {
  if (shell.work.empty()) return false;
  auto places = ReadablePlaces::of(shell.work, shell.home);
  if (!places) return false;
  RuntimeShell fresh = shell;
  fresh.may_have_moved = false;
  return read_only_command(command, shell.work, *places, fresh);
}

}  // namespace

bool command_may_run_on(std::string_view command, const RuntimeShell& shell) {
  auto commands = simple_commands(command);
  // Each simple command runs in the shell as those before it left it: a
  // "printf -v" may set PATH or a variable a later subscript names, a move
  // changes what a relative entry of PATH finds.
  RuntimeShell state = shell;
  bool ends = commands.has_value();
  for (std::size_t n = 0; ends && n < commands->size(); ++n) {
    // Once a command before may have written a file, a later name may be
    // found where it wrote, as once the shell may have changed. The
    // commands of a pipeline run side by side: a later one may write
    // before an earlier one's name is looked up.
    if (!(*commands)[n].piped) {
      std::size_t last = n + 1;
      while (last < commands->size() && (*commands)[last].piped) ++last;
      if (last - n > 1 && std::any_of(commands->begin() + static_cast<std::ptrdiff_t>(n),
                                      commands->begin() + static_cast<std::ptrdiff_t>(last), command_writes))
        state.may_have_changed = true;
    }
    const auto& words = (*commands)[n].words;
    ends = simple_ends(words, state);
    if (command_writes((*commands)[n])) state.may_have_changed = true;
    if (words.empty()) continue;
    const std::string& name = words.front().text;
    if (name == "cd" || name == "pushd" || name == "popd") state.may_have_moved = true;
    // Any word the shell expands may become "-v".
    if (name == "printf" &&
        std::any_of(words.begin() + 1, words.end(), [](const RunWord& w) { return w.expands || w.text.starts_with("-v"); }))
      state.may_have_changed = true;
  }
  return !ends && !read_only_ends(command, shell);
}

bool words_may_run_on(const std::vector<std::string>& words, const RuntimeShell& shell) {
  if (words.empty()) return true;
  std::vector<RunWord> plain;
  for (const auto& text : words) plain.push_back(RunWord{text, false, false, true});
  // Run with no shell: no builtin, and the first word is the program,
  // found by the runtime's own PATH, which nothing the shell was left with
  // reaches.
  if (std::find(std::begin(kBuiltins), std::end(kBuiltins), words.front()) != std::end(kBuiltins) &&
      std::find(std::begin(kPrograms), std::end(kPrograms), words.front()) == std::end(kPrograms))
    return true;
  RuntimeShell unshelled = shell;
  unshelled.may_have_changed = false;
  return !simple_ends(plain, unshelled);
}

void add_running_name(std::vector<std::string>& names, const std::string& subject, std::size_t most) {
  if (std::find(names.begin(), names.end(), subject) != names.end()) return;
  if (names.size() < most) {
    names.push_back(subject);
  } else if (std::find(names.begin(), names.end(), kMoreRunningText) == names.end()) {
    names.emplace_back(kMoreRunningText);
  }
}

void mark_folder_running(std::string_view folder, const std::string& subject) {
  std::string real = real_folder(folder);
  auto& all = folders();
  std::lock_guard guard(all.lock);
  if (all.running.size() >= kMaxFolders && !all.running.contains(real)) {
    all.running[""].push_back(subject);
    return;
  }
  add_running_name(all.running[real], subject, kMaxFolderCalls);
}

std::vector<std::string> folder_running(std::string_view folder) {
  std::string real = real_folder(folder);
  auto& all = folders();
  std::lock_guard guard(all.lock);
  // A job that runs on may change files anywhere, whatever folder it was
  // let run from: the folder's own calls first, then those of the others,
  // each named with where it was let run.
  std::vector<std::string> found;
  if (all.ending.contains(real)) found.push_back(kConversationEndingText);
  for (const auto& [other, count] : all.ending)
    if (other != real) found.push_back(std::string(kConversationEndingText) + " (in " + other + ")");
  if (auto entry = all.running.find(real); entry != all.running.end())
    found.insert(found.end(), entry->second.begin(), entry->second.end());
  for (const auto& [other, calls] : all.running) {
    if (other == real) continue;
    for (const auto& subject : calls) {
      if (found.size() >= kMaxFolderCalls) {
        found.emplace_back(kMoreRunningText);
        return found;
      }
      // Past the bound of folders kept, the folder is not known.
      found.push_back(other.empty() ? subject : subject + " (in " + other + ")");
    }
  }
  return found;
}

std::string mark_folder_ending(std::string_view folder) {
  std::string real = real_folder(folder);
  auto& all = folders();
  std::lock_guard guard(all.lock);
  ++all.ending[real];
  return real;
}

void unmark_folder_ending(const std::string& key) {
  auto& all = folders();
  std::lock_guard guard(all.lock);
  auto entry = all.ending.find(key);
  if (entry == all.ending.end()) return;
  if (--entry->second == 0) all.ending.erase(entry);
}

namespace {

struct LiveCalls {
  std::string folder;  // real path
  std::vector<std::string> subjects;
};
struct Conversations {
  std::mutex lock;
  std::map<std::uint64_t, LiveCalls> running;
};
Conversations& conversations() {
  static Conversations all;
  return all;
}

// Live conversations kept with calls not seen finished.
constexpr std::size_t kMaxConversations = 4096;

// The names a conversation keeps of its calls: the first few, and the rest
// said once.
std::vector<std::string> first_names(const std::vector<std::string>& subjects) {
  std::vector<std::string> kept;
  for (const auto& subject : subjects) add_running_name(kept, subject, kMaxFolderCalls);
  return kept;
}

}  // namespace

std::uint64_t new_conversation_key() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

void mark_conversation_running(std::uint64_t conversation, std::string_view folder,
                               const std::vector<std::string>& subjects) {
  auto& all = conversations();
  {
    std::lock_guard guard(all.lock);
    auto entry = all.running.find(conversation);
    if (subjects.empty()) {
      if (entry != all.running.end()) all.running.erase(entry);
      return;
    }
    if (entry != all.running.end()) {
      entry->second.subjects = first_names(subjects);
      return;
    }
  }
  std::string real = real_folder(folder);
  {
    std::lock_guard guard(all.lock);
    if (all.running.size() < kMaxConversations || all.running.contains(conversation)) {
      auto& calls = all.running[conversation];
      calls.folder = std::move(real);
      calls.subjects = first_names(subjects);
      return;
    }
  }
  // Past the bound, what it holds counts as left running in its folder,
  // for as long as the program runs.
  for (const auto& subject : subjects) mark_folder_running(real, subject);
}

std::vector<std::string> conversations_running(std::uint64_t besides) {
  auto& all = conversations();
  std::lock_guard guard(all.lock);
  std::vector<std::string> found;
  for (const auto& [conversation, calls] : all.running) {
    if (conversation == besides) continue;
    for (const auto& subject : calls.subjects) {
      if (found.size() >= kMaxFolderCalls) {
        found.emplace_back(kMoreRunningText);
        return found;
      }
      found.push_back(subject + " (in " + calls.folder + ")");
    }
  }
  return found;
}

// A conversation still ending is not forgotten: it is live, not remembered.
void forget_running_folders() {
  auto& all = folders();
  std::lock_guard guard(all.lock);
  all.running.clear();
}

}  // namespace ostrel::runtimes::acp
