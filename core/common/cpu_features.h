#pragma once
// Which vector paths the kernels may take. The SSE2 paths are the baseline of every
// build; the AVX2 paths run only where the processor has AVX2 and the system saves
// its registers (checked once, at first use).
namespace krx {

bool avx2Enabled();

// Restricts the kernels to their SSE2 paths (true) or lets the detection decide
// (false): lets tests compare both paths on one machine.
void limitToSse2(bool on);

}  // namespace krx
