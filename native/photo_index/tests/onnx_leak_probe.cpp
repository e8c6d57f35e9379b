// Built only in the AddressSanitizer tree: makes ONNX Runtime's environment
// as the tree's models make theirs (kept for the process) and, given "lose",
// a tensor of 12,345 floats that it never releases. Its script
// (testing/leak_probe.sh) passes only when the leak checker, with the tree's
// suppressions, reports nothing without the lost tensor and reports the
// tensor with it. The runtime keeps no frame pointers, so the stacks of its
// allocations do not reach the probe's own frames: the tensor is known by
// its size.
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include <onnxruntime_cxx_api.h>

#include "native/photo_index/onnx_environment.h"

namespace {

constexpr std::int64_t kLostFloats = 12'345;

void lose_a_tensor() {
  Ort::AllocatorWithDefaultOptions allocator;
  std::vector<std::int64_t> shape{kLostFloats};
  Ort::Value tensor = Ort::Value::CreateTensor<float>(allocator, shape.data(), shape.size());
  (void)tensor.release();
}

}  // namespace

// Kept for the process, where the leak checker sees it.
Ort::Env* probe_environment = nullptr;

int main(int argc, char** argv) {
  probe_environment = ostrel::photo_index::make_kept_environment("ostrel-leak-probe");
  if (argc > 1 && std::string_view(argv[1]) == "lose") lose_a_tensor();
  std::puts("done");
  return 0;
}
