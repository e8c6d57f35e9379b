// Threads that nobody joins: work that may block longer than its caller
// waits (a name lookup, a helper program's whole run, a send handed to
// another program), started here so that they are counted. The program's end
// waits a bounded time for the count to reach zero before it tears anything
// down, so such a thread is not cut off half-way through what it writes, and
// a thread that overruns is left to the process's exit as before.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace ostrel::detached_threads {

// Starts `work` on a thread of its own. An exception that escapes `work` is
// dropped. Throws std::system_error, as std::thread does, when no thread can
// be started; the count is then unchanged.
void start(std::move_only_function<void()> work);

// How many started threads have not finished yet.
std::size_t running();

// Waits until every started thread has finished or `limit` has passed;
// true when none is left running.
bool wait(std::chrono::milliseconds limit);

}  // namespace ostrel::detached_threads
