// The one judge of the read-only check: it reads each simple command's words
// in every way the shells may pass them, has the program's model describe
// what each reading may open, print, write and run, and approves only where
// every place described is readable from where the shell may be, nothing is
// written or run, and the command's bounds of bytes, output and time hold.
// Shared by the check's own files only.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "runtime-connections/acp/read_only.h"
#include "runtime-connections/acp/read_only/words.h"

namespace ostrel::runtimes::acp::read_only {

// Judges the simple commands of one command, one after another, with one
// budget for them all.
class Judge {
 public:
  // `cwd`: the folder the command runs in, resolved and inside the working
  // folder of `places`. `shell` is read again for each simple command, as
  // the caller moves it on.
  Judge(std::string cwd, const ReadablePlaces& places, const RuntimeShell& shell);
  ~Judge();
  Judge(const Judge&) = delete;
  Judge& operator=(const Judge&) = delete;

  // One simple command, its words as the command gives them; `piped`: its
  // standard input is the output of the command before it; `pipes_on`: its
  // output goes into the command after it.
  bool check(std::span<const Word> words, bool piped, bool pipes_on);

  // Judges what the commands may change and not what they show: a caller
  // that asks whether a command the runtime ran left its shell alone has
  // no use for what a terminal's colours would have told.
  void colours_unseen();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ostrel::runtimes::acp::read_only
