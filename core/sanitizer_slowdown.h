// How many times slower than an ordinary build a program of the sanitizer
// trees runs: several times under ThreadSanitizer, about twice under
// AddressSanitizer. The waits that bound how long something may take (the
// program's own end, and the tests' limits on it) are as many times longer
// there, as the tests' CTest limits are (ostrel_window_test_limit), so that
// a sanitizer sweep fails on a fault and not on its own pace. The ordinary
// build's waits stay as they are.
#pragma once

namespace ostrel {

#if defined(__SANITIZE_THREAD__)
inline constexpr int kSanitizerSlowdown = 4;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int kSanitizerSlowdown = 2;
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif

}  // namespace ostrel
