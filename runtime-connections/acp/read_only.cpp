#include "runtime-connections/acp/read_only.h"

#include <algorithm>
#include <array>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace ostrel::runtimes::acp {

namespace {

using Components = std::vector<std::string_view>;

Components components(std::string_view path) {
  Components parts;
  while (!path.empty()) {
    auto slash = path.find('/');
    auto part = path.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

bool begins_with(const Components& path, const Components& prefix) {
  return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

bool begins_with(const Components& path, std::string_view prefix) { return begins_with(path, components(prefix)); }

std::optional<std::string> user_home(const std::string& name) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/')
    return std::nullopt;
  return std::string(found->pw_dir);
}

// One word of a command, or a separator (";", a line break, "&&", "||", "|").
using Token = std::optional<std::string>;

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The words and separators of the command; nothing when it leaves the grammar.
std::optional<std::vector<Token>> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  std::string word;
  bool in_word = false;
  auto end_word = [&] {
    if (in_word) tokens.emplace_back(std::move(word));
    word.clear();
    in_word = false;
  };
  std::size_t i = 0;
  auto next_is = [&](char c) { return i + 1 < text.size() && text[i + 1] == c; };
  while (i < text.size()) {
    char c = text[i];
    switch (c) {
      case ' ':
      case '\t':
        end_word();
        ++i;
        break;
      case ';':
      case '\n':
        end_word();
        tokens.emplace_back(std::nullopt);
        ++i;
        break;
      case '&':
        if (!next_is('&')) return std::nullopt;
        end_word();
        tokens.emplace_back(std::nullopt);
        i += 2;
        break;
      case '|':
        if (next_is('&')) return std::nullopt;
        end_word();
        tokens.emplace_back(std::nullopt);
        i += next_is('|') ? 2 : 1;
        break;
      case '$':
      case '`':
      case '(':
      case ')':
      case '<':
      case '{':
      case '}':
        return std::nullopt;
      case '#':
        if (!in_word) return std::nullopt;
        word.push_back(c);
        ++i;
        break;
      case '\\':
        if (i + 1 >= text.size()) return std::nullopt;
        if (text[i + 1] != '\n') {
          word.push_back(text[i + 1]);
          in_word = true;
        }
        i += 2;
        break;
      case '\'': {
        auto close = text.find('\'', i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        word.append(text.substr(i + 1, close - i - 1));
        in_word = true;
        i = close + 1;
        break;
      }
      case '"': {
        ++i;
        for (;;) {
          if (i >= text.size()) return std::nullopt;
          char q = text[i];
          if (q == '"') break;
          if (q == '$' || q == '`') return std::nullopt;
          if (q == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) {
            word.push_back(text[i + 1]);
            i += 2;
            continue;
          }
          word.push_back(q);
          ++i;
        }
        in_word = true;
        ++i;
        break;
      }
      case '>': {
        // Only 1 or 2 sent to the other, or to the null device.
        if (in_word && word != "1" && word != "2") return std::nullopt;
        word.clear();
        in_word = false;
        ++i;
        if (i + 1 < text.size() && text[i] == '&' && (text[i + 1] == '1' || text[i + 1] == '2')) {
          i += 2;
        } else {
          while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
          constexpr std::string_view kNull = "/dev/null";
          if (text.substr(i, kNull.size()) != kNull) return std::nullopt;
          i += kNull.size();
        }
        if (i < text.size() && !ascii_space(text[i]) && text[i] != ';' && text[i] != '&' && text[i] != '|')
          return std::nullopt;
        break;
      }
      default:
        word.push_back(c);
        in_word = true;
        ++i;
        break;
    }
  }
  end_word();
  return tokens;
}

bool is_option(const std::string& word) { return !word.empty() && word.front() == '-'; }

struct Segment {
  std::string program;
  std::vector<std::string> args;

  std::vector<std::string> operands() const {
    std::vector<std::string> found;
    for (const auto& a : args)
      if (!is_option(a)) found.push_back(a);
    return found;
  }
  // Whether a single-dash option holds the letter (so -lR holds R).
  bool letter(char c) const {
    return std::any_of(args.begin(), args.end(), [&](const std::string& a) {
      return is_option(a) && !a.starts_with("--") && a.find(c) != std::string::npos;
    });
  }
  // Whether an option is the name, or the name with a value after "=". The
  // GNU programs take any unambiguous start of a long name for the name
  // ("--files0" for "--files0-from"), so every start of it counts.
  bool named(std::string_view name) const {
    return std::any_of(args.begin(), args.end(), [&](const std::string& a) {
      if (!is_option(a)) return false;
      std::string_view given = std::string_view(a).substr(0, a.find('='));
      if (given == name) return true;
      return name.starts_with("--") && given.size() > 2 && name.starts_with(given);
    });
  }
  // The value of a long option given as "--name=value" or as the next word.
  std::vector<std::string> values(std::string_view name) const {
    std::vector<std::string> found;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (!a.starts_with("--") || a.size() <= 2) continue;
      auto eq = a.find('=');
      std::string_view given = std::string_view(a).substr(0, eq);
      if (!name.starts_with(given)) continue;
      if (eq != std::string::npos) found.push_back(a.substr(eq + 1));
      else if (i + 1 < args.size()) found.push_back(args[i + 1]);
    }
    return found;
  }
  bool any_arg_holds(std::initializer_list<std::string_view> words) const {
    return std::any_of(args.begin(), args.end(), [&](const std::string& a) {
      return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return a.find(w) != a.npos; });
    });
  }
  bool any_arg(std::initializer_list<std::string_view> words) const {
    return std::any_of(args.begin(), args.end(), [&](const std::string& a) {
      return std::find(words.begin(), words.end(), a) != words.end();
    });
  }
};

class Checker {
 public:
  Checker(std::string_view cwd, std::string_view home) : cwd_(cwd), home_(home) {}

  bool check(const Segment& s);

 private:
  bool safe_path(std::string_view path) const {
    auto resolved = resolve(path, cwd_, home_);
    return resolved && !sensitive(*resolved, home_);
  }
  // Values given with "--name=value" point at files as operands do.
  bool safe_option_values(const Segment& s) const {
    for (const auto& a : s.args) {
      if (!a.starts_with("--")) continue;
      auto eq = a.find('=');
      if (eq != std::string::npos && !safe_path(std::string_view(a).substr(eq + 1))) return false;
    }
    return true;
  }
  bool all_args(const Segment& s) const {
    return std::all_of(s.args.begin(), s.args.end(), [&](const std::string& a) { return safe_path(a); });
  }
  bool operands(const Segment& s, const std::vector<std::string>& list) const {
    return safe_option_values(s) &&
           std::all_of(list.begin(), list.end(), [&](const std::string& a) { return safe_path(a); });
  }
  // A search below each root: never the home folder or a folder above it,
  // and at least three names deep.
  bool recursive(const Segment& s, const std::vector<std::string>& list) const {
    if (!operands(s, list)) return false;
    std::vector<std::string> roots;
    for (const auto& a : list) roots.push_back(*resolve(a, cwd_, home_));
    if (roots.empty()) roots.push_back(cwd_);
    auto home = components(home_);
    return std::all_of(roots.begin(), roots.end(), [&](const std::string& root) {
      auto parts = components(root);
      return !begins_with(home, parts) && parts.size() + 1 >= 4;
    });
  }
  bool grep(const Segment& s);
  bool diff(const Segment& s);
  bool jq(const Segment& s);

  std::string cwd_;
  std::string home_;
};

bool Checker::grep(const Segment& s) {
  if (s.named("--pre") || s.named("--pre-glob") || s.named("--search-zip") || s.named("--devices") || s.named("-D"))
    return false;
  if (s.program == "rg" && s.letter('z')) return false;
  bool deep = s.program == "rg" || s.letter('r') || s.letter('R') || s.named("--recursive") ||
              s.named("--dereference-recursive") || s.named("--directories") || s.any_arg({"recurse"});
  auto list = s.operands();
  bool pattern_given = s.named("-e") || s.named("--regexp") || s.named("-f") || s.named("--file") ||
                       std::any_of(s.args.begin(), s.args.end(), [](const std::string& a) {
                         return is_option(a) && !a.starts_with("--") && (a.back() == 'e' || a.back() == 'f');
                       });
  if (!pattern_given && !list.empty()) list.erase(list.begin());
  return deep ? recursive(s, list) : operands(s, list);
}

// diff reads the files inside folder operands (every file below them with
// -r), and a lexical check cannot tell a folder from a file, so every
// operand, and the folder given with --from-file or --to-file, is a search
// root.
bool Checker::diff(const Segment& s) {
  auto roots = s.operands();
  for (auto name : {"--from-file", "--to-file"}) {
    auto given = s.values(name);
    roots.insert(roots.end(), given.begin(), given.end());
  }
  return recursive(s, roots);
}

// jq loads modules and data files named inside its program, from the
// current folder or the folders given with -L, and a program read with -f
// may have been written by the runtime itself: none of that is approved.
bool Checker::jq(const Segment& s) {
  if (s.letter('f') || s.letter('L') || s.named("--from-file") || s.any_arg_holds({"import", "include"}))
    return false;
  return operands(s, s.operands());
}

bool Checker::check(const Segment& s) {
  const std::string& p = s.program;
  if (p.size() < 2 || p.size() > 8) return false;
  auto one_of = [&](std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), p) != names.end();
  };
  if (one_of({"pwd", "true", "echo", "uname", "which", "whoami", "printf", "dirname", "basename"})) return all_args(s);
  if (p == "date") return !s.letter('s') && !s.named("--set") && all_args(s);
  // The files named in a list are read without passing any check.
  if (one_of({"wc", "sort", "du"}) && s.named("--files0-from")) return false;
  if (one_of({"cat", "cut", "wc", "tr", "nl", "df", "head", "stat", "realpath", "readlink"}))
    return operands(s, s.operands());
  if (p == "diff") return diff(s);
  if (p == "jq") return jq(s);
  if (p == "tail") return !s.letter('f') && !s.letter('F') && !s.named("--follow") && operands(s, s.operands());
  if (p == "sort")
    return !s.letter('o') && !s.named("--output") && !s.named("--compress-program") && operands(s, s.operands());
  if (p == "ls") {
    bool deep = s.letter('R') || s.named("--recursive");
    return deep ? recursive(s, s.operands()) : operands(s, s.operands());
  }
  if (p == "du") return recursive(s, s.operands());
  // tree lists the paths read from a file, and -R runs it again in every
  // folder writing "00Tree.html" there.
  if (p == "tree")
    return !s.letter('o') && !s.letter('R') && !s.named("--fromfile") && !s.named("--fromtabfile") &&
           recursive(s, s.operands());
  if (p == "find") {
    if (s.any_arg({"-exec", "-execdir", "-ok", "-okdir", "-delete", "-fls", "-fprint", "-fprint0", "-fprintf",
                   "-files0-from"}))
      return false;
    std::vector<std::string> starts;
    for (const auto& a : s.args) {
      if (a.starts_with("-") || a == "!") break;
      starts.push_back(a);
    }
    return recursive(s, starts);
  }
  if (one_of({"grep", "egrep", "fgrep", "rg"})) return grep(s);
  if (p == "cd") {
    if (s.args.size() != 1 || is_option(s.args[0]) || s.args[0] == "-") return false;
    auto target = resolve(s.args[0], cwd_, home_);
    if (!target || sensitive(*target, home_)) return false;
    cwd_ = std::move(*target);
    return true;
  }
  // git runs programs named in the repository's own configuration (a file
  // monitor, diff and text conversion commands), which the runtime may have
  // written itself, so no git command is approved without the owner.
  return false;
}

}  // namespace

std::optional<std::string> resolve(std::string_view path, std::string_view cwd, std::string_view home) {
  std::string joined;
  if (path == "~") {
    joined = home;
  } else if (path.starts_with("~/")) {
    joined = std::string(home) + "/" + std::string(path.substr(2));
  } else if (path.starts_with("~")) {
    auto slash = path.find('/');
    auto user = user_home(std::string(path.substr(1, slash == std::string_view::npos ? path.npos : slash - 1)));
    if (!user) return std::nullopt;
    joined = *user;
    if (slash != std::string_view::npos) joined += path.substr(slash);
  } else if (path.starts_with("/")) {
    joined = path;
  } else {
    joined = std::string(cwd) + "/" + std::string(path);
  }
  std::vector<std::string_view> parts;
  for (auto part : components(joined)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string normal;
  for (auto part : parts) normal.append("/").append(part);
  return normal.empty() ? std::string("/") : normal;
}

bool sensitive(std::string_view path, std::string_view home) {
  static constexpr std::array<std::string_view, 10> kSystemTops = {"dev",  "etc", "System", "private", "Library",
                                                                   "proc", "sys", "root",   "boot",    "run"};
  static constexpr std::array<std::string_view, 22> kSecretNames = {
      ".ssh",          ".aws",          ".kube",      ".gnupg",     ".azure",           ".netrc",
      ".npmrc",        "id_rsa",        "id_dsa",     ".docker",    ".pypirc",          "Cookies",
      "chat.db",       "id_ecdsa",      "Keychains",  "auth.json",  "id_ed25519",       "credentials",
      ".password-store", ".git-credentials", "credentials.json", ".credentials.json"};
  static constexpr std::array<std::string_view, 6> kSecretEndings = {".pem", ".p12", ".pfx", ".key", ".keychain",
                                                                     ".keychain-db"};
  auto parts = components(path);
  if (!parts.empty() && std::find(kSystemTops.begin(), kSystemTops.end(), parts.front()) != kSystemTops.end())
    return true;
  for (auto prefix : {"/var/db", "/var/root", "/var/lib"})
    if (begins_with(parts, prefix)) return true;
  auto home_parts = components(home);
  for (auto inside : {"Library", ".config", ".local/share", ".local/state"}) {
    auto prefix = home_parts;
    for (auto part : components(inside)) prefix.push_back(part);
    if (begins_with(parts, prefix)) return true;
  }
  return std::any_of(parts.begin(), parts.end(), [](std::string_view part) {
    if (std::find(kSecretNames.begin(), kSecretNames.end(), part) != kSecretNames.end()) return true;
    if (part.starts_with(".env")) return true;
    return std::any_of(kSecretEndings.begin(), kSecretEndings.end(),
                       [&](std::string_view ending) { return part.ends_with(ending); });
  });
}

bool read_only_command(std::string_view command, std::string_view cwd, std::string_view home) {
  if (command.size() > kMaxCommandBytes) return false;
  auto tokens = tokenize(command);
  if (!tokens) return false;
  std::vector<std::vector<std::string>> segments(1);
  for (auto& token : *tokens) {
    if (token) segments.back().push_back(std::move(*token));
    else segments.emplace_back();
  }
  while (segments.size() > 1 && segments.back().empty()) segments.pop_back();
  if (segments.size() > kMaxCommandSegments) return false;
  Checker checker(cwd, home);
  for (auto& words : segments) {
    if (words.empty()) return false;
    Segment segment{std::move(words.front()), {}};
    segment.args.assign(std::make_move_iterator(words.begin() + 1), std::make_move_iterator(words.end()));
    if (!checker.check(segment)) return false;
  }
  return true;
}

}  // namespace ostrel::runtimes::acp
