#include "runtime-connections/chat_events.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/json_scanner.h"

namespace ostrel::runtimes::local {

namespace {

// What an open container is to the chat.
enum class Role { Other, Event, Usage, Choices, Choice, Delta, Message, ToolCalls };
// What the member being read is to the chat.
enum class Key { Other, Error, Usage, Choices, Delta, Message, ToolCalls, Content };

// A stretch of the content buffer.
struct Span {
  std::size_t at = 0, size = 0;
  bool given = false;
};

// Where an object's member names beyond this many are kept in a hash set
// rather than compared one by one.
constexpr std::size_t kListedKeys = 16;

}  // namespace

// The handlers the scanner calls for each name and container are built
// into it (always_inline): an event is a few dozen bytes, and the calls
// cost more than what they do.
class ChatEvents::Sax {
 public:
  std::optional<ChatEvent> read(std::string_view text) {
    text_ = text;
    levels_ = 0;
    role_ = Role::Other;
    keys_used_ = 0;
    if (!owned_.empty()) owned_.clear();
    key_ = Key::Other;
    error_ = tool_calls_ = false;
    usage_from_ = usage_to_ = 0;
    content_.clear();
    lone_ = {};
    bool parsed = false;
    try {
      parsed = scanner_.parse(text);
    } catch (...) {
      parsed = false;
    }
    std::optional<ChatEvent> event;
    if (!parsed) return event;
    // Filled where it is returned: a copy of a freshly filled event costs
    // more than the rest of a short event's reading.
    event.emplace();
    event->error = error_;
    if (usage_to_ > usage_from_) event->usage = text.substr(usage_from_, usage_to_ - usage_from_);
    event->content = lone_.empty() ? std::string_view(content_) : lone_;
    event->tool_calls = tool_calls_;
    return event;
  }

  bool null() { return scalar(false); }
  bool boolean(bool) { return scalar(true); }
  bool number_integer(std::int64_t) { return scalar(true); }
  bool number_unsigned(std::uint64_t) { return scalar(true); }
  bool number_float(double, const std::string&) { return scalar(true); }
  bool string(std::string_view text) {
    if (key_ == Key::Content && (role() == Role::Delta || role() == Role::Message)) {
      Span& span = role() == Role::Delta ? delta_ : message_;
      span.size = text.size();
      span.given = true;
      // The first text of an event, as most events have one, is kept where
      // it stands in the event when it does; the next is copied after it.
      if (lone_.empty() && content_.empty() && !text.empty() && in_text(text)) {
        span.at = 0;
        lone_ = text;
      } else {
        if (!lone_.empty()) content_.assign(std::exchange(lone_, {}));
        span.at = content_.size();
        content_.append(text);
      }
    }
    return scalar(true);
  }

  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_array() { return close(); }

  [[gnu::always_inline]] bool end_object() {
    if (role() == Role::Choice) end_choice();
    if (role() == Role::Usage) usage_to_ = scanner_.offset();
    return close();
  }

  // The scanner's view of a name lasts until its next string; a name that
  // stands in the event's text (one without escapes) lasts the whole read.
  [[gnu::always_inline]] bool key(std::string_view name) {
    if (!fresh_key(name)) return false;
    key_ = Key::Other;
    switch (role()) {
      case Role::Event:
        if (name == "error") key_ = Key::Error;
        if (name == "usage") key_ = Key::Usage;
        if (name == "choices") key_ = Key::Choices;
        break;
      case Role::Choice:
        if (name == "delta") key_ = Key::Delta;
        if (name == "message") key_ = Key::Message;
        break;
      case Role::Delta:
      case Role::Message:
        if (name == "tool_calls") key_ = Key::ToolCalls;
        if (name == "content") key_ = Key::Content;
        break;
      default:
        break;
    }
    return true;
  }

 private:
  // Kept small, its rare hash set out of line: the stack is indexed at
  // every container, and a set in each level made each one large.
  struct Level {
    Role role = Role::Other;
    bool object = false;
    bool many = false;  // past kListedKeys, this object's names are in many_ at its depth
    std::size_t keys_from = 0;  // this object's names in keys_ start here
  };

  Role role() const { return role_; }

  bool scalar(bool not_null) {
    value(not_null);
    return true;
  }

  // A value in the current container (`not_null` unless it is null): what
  // it is to the chat.
  void value(bool not_null) {
    if (key_ == Key::Error && role() == Role::Event && not_null) error_ = true;
    if (role() == Role::ToolCalls) (stack_[levels_ - 2].role == Role::Delta ? delta_tools_ : message_tools_) = true;
    key_ = Key::Other;
  }

  Role role_of(bool object) const {
    const Role parent = role();
    if (levels_ == 0) return object ? Role::Event : Role::Other;
    if (parent == Role::Choices) return object ? Role::Choice : Role::Other;
    switch (key_) {
      case Key::Usage: return object && parent == Role::Event ? Role::Usage : Role::Other;
      case Key::Choices: return !object && parent == Role::Event ? Role::Choices : Role::Other;
      case Key::Delta: return object && parent == Role::Choice ? Role::Delta : Role::Other;
      case Key::Message: return object && parent == Role::Choice ? Role::Message : Role::Other;
      case Key::ToolCalls:
        return !object && (parent == Role::Delta || parent == Role::Message) ? Role::ToolCalls : Role::Other;
      default: return Role::Other;
    }
  }

  [[gnu::always_inline]] bool open(bool object) {
    if (levels_ >= json::kMaxDepth) return false;
    const Role next = role_of(object);
    value(true);
    if (next == Role::Usage) usage_from_ = scanner_.offset() - 1;
    if (next == Role::Choice) {
      delta_ = message_ = Span{};
      delta_object_ = message_object_ = delta_tools_ = message_tools_ = false;
    }
    if (next == Role::Delta) delta_object_ = true;
    if (next == Role::Message) message_object_ = true;
    Level& level = stack_[levels_++];
    level.role = role_ = next;
    level.object = object;
    level.many = false;
    level.keys_from = keys_used_;
    return true;
  }

  bool close() {
    if (levels_ == 0) return false;
    Level& level = stack_[--levels_];
    if (level.object) keys_used_ = level.keys_from;
    role_ = levels_ == 0 ? Role::Other : stack_[levels_ - 1].role;
    key_ = Key::Other;
    return true;
  }

  // A choice keeps the text and tool calls of its "delta" when that is an
  // object, else those of its "message"; its text moves up to follow the
  // choices before it.
  void end_choice() {
    const Span* kept = nullptr;
    bool tools = false;
    if (delta_object_) {
      kept = &delta_;
      tools = delta_tools_;
    } else if (message_object_) {
      kept = &message_;
      tools = message_tools_;
    }
    tool_calls_ = tool_calls_ || tools;
    if (!lone_.empty()) {
      // The text is still the one part standing in the event. A part of
      // this choice is that one (the other at most empty): it stays when it
      // is kept and goes otherwise.
      if ((delta_.given || message_.given) && !(kept && kept->given && kept->size == lone_.size())) lone_ = {};
      return;
    }
    const std::size_t end = content_.size();
    const std::size_t start = std::min(delta_.given ? delta_.at : end, message_.given ? message_.at : end);
    if (kept && kept->given) {
      content_.erase(start, kept->at - start);
      content_.resize(start + kept->size);
    } else {
      content_.resize(start);
    }
  }

  // Whether `name` is new in the current object; it is kept while the
  // object is open. The rare cases (a name read from escapes, an object
  // with many names, a longer list) are kept out of line, leaving the
  // common one short.
  [[gnu::always_inline]] bool fresh_key(std::string_view name) {
    Level& level = stack_[levels_ - 1];
    if (!in_text(name)) name = own(name);
    if (level.many) return fresh_in_many(level, name);
    for (std::size_t i = level.keys_from; i < keys_used_; ++i) {
      if (keys_[i].is(name)) return false;
    }
    if (keys_used_ - level.keys_from == kListedKeys) return fresh_in_many(level, name);
    if (keys_used_ == keys_.size()) grow_keys();
    Name& kept = keys_[keys_used_++];
    kept.data = name.data();
    kept.size = name.size();
    return true;
  }

  // Whether `part` lies in the event's text (a text without escapes), and
  // so lasts the whole read.
  bool in_text(std::string_view part) const {
    const std::less<const char*> before;
    return !before(part.data(), text_.data()) && !before(text_.data() + text_.size(), part.data() + part.size());
  }

  [[gnu::noinline]] std::string_view own(std::string_view name) { return owned_.emplace_back(name); }

  // Past kListedKeys names an object's names move to its hash set.
  [[gnu::noinline]] bool fresh_in_many(Level& level, std::string_view name) {
    const auto depth = static_cast<std::size_t>(&level - stack_.data());
    if (many_.size() <= depth) many_.resize(depth + 1);
    std::unordered_set<std::string_view>& names = many_[depth];
    if (!level.many) {
      names.clear();  // left by an earlier object at this depth
      for (std::size_t i = level.keys_from; i < keys_used_; ++i) names.insert(keys_[i].view());
      level.many = true;
    }
    return names.insert(name).second;
  }

  [[gnu::noinline]] void grow_keys() { keys_.emplace_back(); }

  json::Scanner<Sax> scanner_{std::string_view(), *this};
  std::array<Level, json::kMaxDepth> stack_;  // open() refuses to go deeper
  std::vector<std::unordered_set<std::string_view>> many_;  // by depth
  std::size_t levels_ = 0;
  Role role_ = Role::Other;  // that of the innermost open container, kept at hand
  std::string_view text_;  // the event being read
  // A kept name, its parts stored one by one: written as one view and read
  // back at once, a name would wait on its own store.
  struct Name {
    const char* data = nullptr;
    std::size_t size = 0;
    std::string_view view() const { return {data, size}; }
    // Most names of an object differ in length or first byte; those are
    // told apart without a call to compare them.
    bool is(std::string_view name) const {
      return size == name.size() && (size == 0 || (data[0] == name[0] && std::memcmp(data, name.data(), size) == 0));
    }
  };
  std::vector<Name> keys_;  // the names of the open objects, outermost first
  std::deque<std::string> owned_;  // the names read from escapes
  std::size_t keys_used_ = 0;
  Key key_ = Key::Other;
  bool error_ = false, tool_calls_ = false;
  std::size_t usage_from_ = 0, usage_to_ = 0;
  std::string content_;  // the event's text; the open choice's parts at its end
  std::string_view lone_;  // or, while it is one part standing in the event, that part
  Span delta_, message_;
  bool delta_object_ = false, message_object_ = false, delta_tools_ = false, message_tools_ = false;
};

ChatEvents::ChatEvents() : sax_(std::make_unique<Sax>()) {}
ChatEvents::~ChatEvents() = default;
ChatEvents::ChatEvents(ChatEvents&&) noexcept = default;
ChatEvents& ChatEvents::operator=(ChatEvents&&) noexcept = default;

std::optional<ChatEvent> ChatEvents::read(std::string_view text) { return sax_->read(text); }

}  // namespace ostrel::runtimes::local
