// ONNX Runtime's environment as our models make it: once for the process,
// never released.
//
// ONNX Runtime works out the temporary folder's name once, as the process's
// first environment is made, and keeps it without a pointer the leak checker
// can see. The library comes stripped and its frames keep no frame
// pointers, so no suppression can name the function that keeps it; in
// sanitizer builds the environment is made with the leak checker looking
// away from this thread instead, so that every other leak whose memory ONNX
// Runtime allocated (a tensor, a session of ours) is still reported.
#pragma once

#include <onnxruntime_cxx_api.h>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

namespace ostrel::photo_index {

inline Ort::Env* make_kept_environment(const char* name) {
#ifdef __SANITIZE_ADDRESS__
  __lsan::ScopedDisabler what_the_runtime_keeps;
#endif
  return new Ort::Env(ORT_LOGGING_LEVEL_ERROR, name);
}

}  // namespace ostrel::photo_index
