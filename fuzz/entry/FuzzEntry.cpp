// The libFuzzer entry of one harness; VLM_FUZZ_TARGET names its body.
#include "fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  return VLM_FUZZ_TARGET(Data, Size);
}
