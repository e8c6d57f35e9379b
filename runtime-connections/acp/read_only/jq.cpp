#include "runtime-connections/acp/read_only/jq.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace ostrel::runtimes::acp {

namespace {

// Builtins and keywords that only look at their input. Not among them:
// input, inputs, env, debug, stderr, input_filename, import, include,
// modulemeta (input, environment, files); range, limit, repeat, recurse,
// until, while, walk, paths, combinations (long runs); tostring, tojson,
// split, join, "*" and "/" (each may multiply its input's size, again at
// every step of a pipe); test, match, sub and the other regular expressions;
// map_values, which sets each element again on a copy of all of them (a
// hundred kilobytes of numbers take most of a minute).
constexpr std::array<std::string_view, 57> kNames = {
    "add",        "all",          "and",        "any",           "arrays",       "ascii_downcase",
    "ascii_upcase", "booleans",   "contains",   "del",           "elif",         "else",
    "empty",      "end",          "endswith",   "false",         "first",        "flatten",
    "floor",      "from_entries", "group_by",   "has",           "if",           "in",
    "inside",     "iterables",    "keys",       "keys_unsorted", "last",         "length",
    "ltrimstr",   "map",          "max",        "max_by",        "min",
    "min_by",     "not",          "null",       "nulls",         "numbers",      "objects",
    "or",         "reverse",      "rtrimstr",   "scalars",       "select",       "sort",
    "sort_by",    "startswith",   "strings",    "then",          "to_entries",   "tonumber",
    "true",       "type",         "unique",     "unique_by"};

// How many times over a program's output may hold its input: each stage
// between pipes repeats what it is given at most once for each place it
// looks at it, and the stages multiply.
constexpr std::size_t kMaxGrowth = 16;
// Each element of the input may come out with as much again as the
// program's own texts and keys: the program is short.
constexpr std::size_t kMaxProgramBytes = 256;
// The bytes of the texts a program holds, together, its objects' keys
// among them.
constexpr std::size_t kMaxTextBytes = 24;
// How many times over an object built around a value, and to_entries'
// record of an element ({"key":12,"value":0} for "0,"), may print it.
constexpr std::size_t kObjectGrowth = 2;
constexpr std::size_t kEntriesGrowth = 8;

// The values a program may give for each input, and those an array it
// builds may hold: alternatives (",") add, and each place that takes
// alternatives of its own (a pipe, an operator, an object's values, a
// conditional's parts) multiplies them, though none of them looks at the
// input ("(1,2)|(1,2)|..." makes 2^n; "{a:(1,2),b:(1,2),...}" as many).
constexpr std::size_t kMaxOutputs = 16;
// An array the program writes out ("[1,2,3,...]") holds at most a value
// for each byte of the program.
constexpr std::size_t kMaxArrayValues = 256;

// Arrays, objects and parentheses inside one another: each array or object
// around the input indents every line of it once more when printed.
constexpr std::size_t kMaxNesting = 8;

// The time a builtin takes, in nanoseconds of a processor for each byte of
// what it is given, where that is an array of one-digit numbers (the most
// elements for its bytes), measured with margin on an idle machine; and for
// each key of a "_by" more, which it works out for every element and
// compares. flatten copies every element again at each level it lies in,
// up to the levels jq's parser takes. The names not listed take a time that
// does not grow with the input, or take each element once alone.
struct Work {
  std::string_view name;
  std::size_t each;
  std::size_t per_key;
};
constexpr std::size_t kJqLevels = 256;
constexpr Work kWork[] = {
    {"sort", 600, 0},         {"sort_by", 700, 700},      {"group_by", 700, 700},
    {"unique", 1300, 0},      {"unique_by", 700, 700},    {"min_by", 300, 300},
    {"max_by", 300, 300},     {"min", 200, 0},            {"max", 200, 0},
    {"reverse", 300, 0},      {"flatten", 64 * kJqLevels, 0}, {"to_entries", 1000, 0},
    {"from_entries", 1000, 0}, {"keys", 300, 0},          {"keys_unsorted", 300, 0},
    {"add", 300, 0},          {"map", 300, 0},
    {"any", 200, 0},          {"all", 200, 0},            {"contains", 200, 0},
    {"inside", 200, 0}};
// Reading the input, and printing each byte of what comes out (with the
// objects built for it).
constexpr std::size_t kReadWork = 100;
constexpr std::size_t kPrintWork = 100;
// For each input, however short: reading and printing it; and for each
// run, each token of the program, which jq runs as a step or a few. On a
// machine busy on half its cores an empty line takes 0.6 microseconds
// with "empty", 0.8 with ".", 2.6 with "{a:{b:.}}", 4.3 with
// "[[[[[[[[.]]]]]]]]" and 5.5 with "{a:{b:{c:{d:.}}}}", and a number of
// "1 1 1..." about as long; to a terminal, which takes a write for each
// line, "." takes 3.2, and 4.4 in colour.
constexpr std::size_t kInputWork = 2500;
constexpr std::size_t kTokenWork = 500;

// The longest number jq prints ("-1.7976931348623157e+308").
constexpr std::size_t kNumberBytes = 24;

// The names that give no part of their input back.
constexpr std::array<std::string_view, 12> kNoInput = {"and", "elif", "else", "empty", "end", "false",
                                                       "if",  "not",  "null", "or",    "then", "true"};

bool name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  bool run() {
    while (i_ < text_.size()) {
      char c = text_[i_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') ++tokens_;
      if (!step()) return false;
    }
    if (top_.count() > kMaxOutputs) return false;
    most_outputs_ = std::max(most_outputs_, top_.count());
    return open_.empty() && end_stage();
  }

  // Each value the program gives, or an array of it holds, may be a
  // literal of its own, and holds as much of the input as its alternatives
  // and products make it; each takes its time to print, and the program's
  // steps run for each alternative.
  JqCost cost() const {
    const std::size_t growth = std::max(growth_, top_.bytes());
    return {growth,
            sum(sum(work_, kReadWork), times(kPrintWork, growth)),
            times(literal_, most_outputs_),
            times(kInputWork, most_outputs_),
            times(times(kTokenWork, tokens_), most_outputs_),
            gathers_keys_,
            joins_,
            compares_};
  }

 private:
  // The values a part of the program gives for each input (`count`), and
  // how many times over they may hold it (`bytes`): the stages piped so
  // far, the alternatives of this stage, and the one being read, a
  // product of its factors (each value of it takes one value of each).
  struct Outputs {
    std::size_t piped_count = 1, piped_bytes = 1;
    std::size_t alternatives_count = 0, alternatives_bytes = 0;
    std::size_t term_count = 1, term_bytes = 0;
    std::size_t count() const { return times(piped_count, sum(alternatives_count, term_count)); }
    std::size_t bytes() const { return times(piped_bytes, sum(alternatives_bytes, term_bytes)); }
    void factor(std::size_t count, std::size_t bytes) {
      term_bytes = sum(times(term_bytes, count), times(term_count, bytes));
      term_count = times(term_count, count);
    }
    void alternative() {
      alternatives_count = sum(alternatives_count, term_count);
      alternatives_bytes = sum(alternatives_bytes, term_bytes);
      term_count = 1;
      term_bytes = 0;
    }
    void pipe() {
      std::size_t count_now = count(), bytes_now = bytes();
      *this = {};
      piped_count = count_now;
      piped_bytes = bytes_now;
    }
  };

  // What encloses the current place: '{', '[', '(' or 'i' (a conditional's
  // parts); for '{', whether a
  // key comes next (after "{" or ",") rather than a value (after ":").
  struct Open {
    char bracket;
    bool key;
    bool index = false;  // ".[...]": the path goes on inside
    // A "_by"'s keys: each place inside that looks at the element, at any
    // depth ("sort_by([.a, .b])" compares by both), and the time each
    // takes for each byte of its input.
    std::size_t keys = 0;
    std::size_t per_key = 0;
    Outputs outputs = {};
    // A conditional's parts read so far, as one factor.
    std::size_t parts_count = 1, parts_bytes = 0;
  };

  static std::size_t times(std::size_t a, std::size_t b) { return a != 0 && b > SIZE_MAX / a ? SIZE_MAX : a * b; }
  static std::size_t sum(std::size_t a, std::size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }
  // What a builtin works on is the input as the stages before it have
  // made it: growth_ times over at most.
  void charge(std::size_t each) { work_ = sum(work_, times(each, growth_)); }
  // A value the program writes itself, which it may print for each value
  // of its input.
  void wrote(std::size_t bytes) { literal_ = std::max(literal_, bytes); }

  char at(std::size_t k) const { return k < text_.size() ? text_[k] : '\0'; }

  // The stage between two pipes (at any depth) just read: it gives back its
  // input once for each place that looks at it, and two such places joined
  // by an operator, where one goes through a list, give every pair ("[.[]
  // + .[]]"). "-", contains and inside take time for each pair of their
  // operands' parts. An object built around what it gives back adds its
  // keys, and to_entries a key and its name for each element: a value may
  // be a byte long, so each counts as many times over.
  bool end_stage() {
    if (looks_ > 1 && (iterates_ || pairwise_)) return false;
    growth_ *= std::max<std::size_t>(looks_, 1) * builds_;
    builds_ = 1;
    looks_ = 0;
    iterates_ = false;
    pairwise_ = false;
    return growth_ <= kMaxGrowth;
  }
  // A place that looks at the input begins here, unless the path goes on.
  void look() {
    if (!after_path_) looked();
  }
  void looked() {
    ++looks_;
    outputs().factor(1, 1);
    for (Open& o : open_)
      if (o.per_key != 0) ++o.keys;
  }
  Outputs& outputs() { return open_.empty() ? top_ : open_.back().outputs; }
  // A part just read gives its values to the one around it; an array holds
  // them all as one value.
  bool closed(std::size_t count, std::size_t bytes, bool array) {
    if (count > (array ? kMaxArrayValues : kMaxOutputs)) return false;
    most_outputs_ = std::max(most_outputs_, count);
    outputs().factor(array ? 1 : count, bytes);
    return true;
  }

  bool in_key() const { return !open_.empty() && open_.back().bracket == '{' && open_.back().key; }
  void value_follows() {
    if (!open_.empty() && open_.back().bracket == '{') open_.back().key = false;
  }

  bool step() {
    char c = text_[i_];
    bool path = after_path_;
    after_path_ = false;
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        after_path_ = path;
        ++i_;
        return true;
      case '"':
        return string();
      case '.':
        if (at(i_ + 1) == '.') return false;  // ".." recurses
        if (digit(at(i_ + 1))) return number();
        after_path_ = path;
        look();
        ++i_;
        if (name_start(at(i_)))
          while (name_char(at(i_))) ++i_;
        after_path_ = true;
        return true;
      case '|':
      case '+':
      case '-':
        if (at(i_ + 1) == '=') return false;  // an update
        if (c == '-') pairwise_ = true;
        if (c == '+') ++joins_;
        ++i_;
        if (c == '|') {
          outputs().pipe();
          return end_stage();
        }
        return true;
      case '/':
        // Only "//", the alternative; "/" divides or splits a text.
        if (at(i_ + 1) != '/' || at(i_ + 2) == '=') return false;
        i_ += 2;
        return true;
      case '=':
      case '!':
        if (at(i_ + 1) != '=') return false;
        compares_ = true;
        i_ += 2;
        return true;
      case '<':
      case '>':
        compares_ = true;
        i_ += at(i_ + 1) == '=' ? 2 : 1;
        return true;
      case '?':
        after_path_ = path;
        ++i_;
        return true;
      case ',':
        // Between an object's entries a comma adds no value: its values
        // multiply.
        if (!open_.empty() && open_.back().bracket == '{')
          open_.back().key = true;
        else
          outputs().alternative();
        ++i_;
        return true;
      case ':':
        value_follows();
        ++i_;
        return true;
      case '{':
      case '[':
      case '(':
        // "[]" after a path goes through a list.
        if (c == '[' && path) {
          std::size_t next = i_ + 1;
          while (at(next) == ' ' || at(next) == '\t' || at(next) == '\n' || at(next) == '\r') ++next;
          if (at(next) == ']') iterates_ = true;
        }
        open_.push_back({c, c == '{', path && c == '['});
        if (c == '(') open_.back().per_key = by_;
        by_ = 0;
        if (c == '{') builds_ *= kObjectGrowth;
        ++i_;
        return open_.size() <= kMaxNesting && builds_ <= kMaxGrowth;
      case '}':
      case ']':
      case ')': {
        char opening = c == '}' ? '{' : c == ']' ? '[' : '(';
        if (open_.empty() || open_.back().bracket != opening) return false;
        charge(times(std::max<std::size_t>(open_.back().keys, 1), open_.back().per_key));
        Open part = std::move(open_.back());
        open_.pop_back();
        ++i_;
        after_path_ = true;
        return closed(part.outputs.count(), times(part.outputs.bytes(), c == '}' ? kObjectGrowth : 1),
                      c == ']' && !part.index);
      }
      default:
        if (digit(c)) return number();
        if (name_start(c)) return name();
        // "$", "@", "#", ";", "*", "%" and everything else.
        return false;
    }
  }

  // A text without interpolation: only the escapes of JSON. The program's
  // texts together are short, since each may be printed again for every
  // element of the input.
  bool string() {
    std::size_t start = ++i_;
    while (i_ < text_.size()) {
      char c = text_[i_];
      if (c == '"') {
        text_bytes_ += i_ - start;
        wrote(i_ - start + 2);
        ++i_;
        return text_bytes_ <= kMaxTextBytes;
      }
      if (c == '\\') {
        char after = at(i_ + 1);
        if (after == 'u') {
          for (std::size_t k = 2; k < 6; ++k)
            if (!std::isxdigit(static_cast<unsigned char>(at(i_ + k)))) return false;
          i_ += 6;
          continue;
        }
        if (after == '\0' || std::string_view("\"\\/bfnrt").find(after) == std::string_view::npos) return false;
        i_ += 2;
        continue;
      }
      ++i_;
    }
    return false;
  }

  bool number() {
    std::size_t start = i_;
    while (digit(at(i_))) ++i_;
    if (at(i_) == '.') {
      ++i_;
      while (digit(at(i_))) ++i_;
    }
    if (at(i_) == 'e' || at(i_) == 'E') {
      ++i_;
      if (at(i_) == '+' || at(i_) == '-') ++i_;
      if (!digit(at(i_))) return false;
      while (digit(at(i_))) ++i_;
      // Printed in full ("1e16" as seventeen digits), up to the 24 bytes
      // of the longest number jq prints; so is one of more digits.
      wrote(kNumberBytes);
    }
    wrote(i_ - start > 17 ? kNumberBytes : i_ - start);
    return !name_char(at(i_));
  }

  bool name() {
    std::size_t start = i_;
    while (name_char(at(i_))) ++i_;
    std::string_view word = text_.substr(start, i_ - start);
    if (at(i_) == ':' && at(i_ + 1) == ':') return false;  // a module's name
    // An object's key ("{name: .a}", "{name}") is a text, not a call; the
    // short form looks at the input.
    if (in_key()) {
      // The key is printed with every object built, as a text is.
      text_bytes_ += word.size();
      wrote(word.size() + 2);
      if (text_bytes_ > kMaxTextBytes) return false;
      std::size_t next = i_;
      while (at(next) == ' ' || at(next) == '\t' || at(next) == '\n' || at(next) == '\r') ++next;
      if (at(next) == ',' || at(next) == '}') looked();
      return at(next) == ':' || at(next) == ',' || at(next) == '}';
    }
    if (std::find(kNames.begin(), kNames.end(), word) == kNames.end()) return false;
    // A conditional gives, for each value of its condition, the values of
    // one branch: counted as the product of all its parts.
    if (word == "if") {
      open_.push_back({'i', false});
      if (open_.size() > kMaxNesting) return false;
    } else if (word == "then" || word == "elif" || word == "else" || word == "end") {
      if (open_.empty() || open_.back().bracket != 'i') return false;
      Open& conditional = open_.back();
      const std::size_t count = conditional.outputs.count();
      if (count > kMaxOutputs) return false;
      most_outputs_ = std::max(most_outputs_, count);
      conditional.parts_bytes =
          sum(times(conditional.parts_bytes, count), times(conditional.parts_count, conditional.outputs.bytes()));
      conditional.parts_count = times(conditional.parts_count, count);
      conditional.outputs = {};
      if (word == "end") {
        const std::size_t parts_count = conditional.parts_count, parts_bytes = conditional.parts_bytes;
        open_.pop_back();
        if (!closed(parts_count, parts_bytes, false)) return false;
      }
    }
    if (word == "contains" || word == "inside") pairwise_ = true;
    if (word == "add" || word == "from_entries") gathers_keys_ = true;
    for (std::string_view comparing : {"sort", "sort_by", "group_by", "unique", "unique_by", "min", "max", "min_by",
                                       "max_by", "contains", "inside"})
      if (word == comparing) compares_ = true;
    if (word == "null" || word == "true" || word == "false") wrote(word.size());
    for (const Work& w : kWork)
      if (w.name == word) {
        charge(w.each);
        // Its keys follow in parentheses.
        by_ = w.per_key;
      }
    if (word == "to_entries") {
      builds_ *= kEntriesGrowth;
      if (builds_ > kMaxGrowth) return false;
    }
    if (std::find(kNoInput.begin(), kNoInput.end(), word) == kNoInput.end()) {
      looked();
      after_path_ = true;
    }
    return true;
  }

  std::string_view text_;
  std::size_t i_ = 0;
  std::vector<Open> open_;
  bool after_path_ = false;  // the last token ended a path, which may go on
  std::size_t looks_ = 0;
  bool iterates_ = false;
  bool pairwise_ = false;
  std::size_t growth_ = 1;
  std::size_t builds_ = 1;
  std::size_t text_bytes_ = 0;
  std::size_t work_ = 0;
  std::size_t by_ = 0;  // the time for each key, just after a "_by"'s name
  std::size_t literal_ = 0;
  std::size_t tokens_ = 0;
  Outputs top_;
  // The most values any part gives for each input, or an array holds.
  std::size_t most_outputs_ = 1;
  bool gathers_keys_ = false;
  std::size_t joins_ = 0;
  bool compares_ = false;
};

}  // namespace

bool plain_jq_program(std::string_view program) { return jq_program_cost(program).has_value(); }

std::optional<JqCost> jq_program_cost(std::string_view program) {
  if (program.size() > kMaxProgramBytes) return std::nullopt;
  Lexer lexer(program);
  if (!lexer.run()) return std::nullopt;
  return lexer.cost();
}

}  // namespace ostrel::runtimes::acp
