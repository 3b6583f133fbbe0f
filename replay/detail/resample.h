// Linear rate conversion in pieces: the exact interpolation kernels (scalar, and AVX2 where the CPU
// has it), and the converter that turns mono frames, handed over in order, into the prepared
// stream. Internal to the library: tv::resampleLinear and the loader are built on it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace tv::detail {

enum class ResampleKernel { scalar, avx2 };

// True when the CPU runs the AVX2 kernel.
bool cpuHasAvx2();

// The fastest kernel the CPU runs: AVX2 where present, scalar otherwise.
ResampleKernel fastestResampleKernel();

// Where the outputs of a conversion sit: output i lies at i / ratio on the input.
struct RatePlan {
  double ratio = 1.0;            // target rate / source rate
  std::uint64_t last = 0;        // index of the last input sample
  std::uint64_t out_frames = 0;  // the input length x ratio, rounded half up
};

// The plan of a conversion of `in_frames` samples (at least one) between different rates.
RatePlan planConversion(std::uint64_t in_frames, std::uint32_t source_rate,
                        std::uint32_t target_rate);

// Computes outputs `first`, `first` + 1, ... (at most up to `end`) into out[0], out[1], ... from
// `window`, which holds input samples window_first .. window_first + window_size - 1. Stops at the
// first output that needs a sample beyond the window and returns its index (`end` when all were
// computed). The window must hold the left neighbour of output `first`.
std::uint64_t interpolate(ResampleKernel kernel, const RatePlan& plan, const float* window,
                          std::uint64_t window_first, std::uint64_t window_size,
                          std::uint64_t first, std::uint64_t end, float* out);

// tv::resampleLinear converting with `kernel`.
std::vector<float> resampleLinearWith(ResampleKernel kernel, const std::vector<float>& input,
                                      std::uint32_t source_rate, std::uint32_t target_rate);

// Receives converted samples in order, a piece at a time; `samples` is valid during the call only.
using SampleSink = std::function<void(const float* samples, std::uint64_t count)>;

// Builds a prepared stream from mono frames that arrive in pieces: equal rates pass them on as
// they are, different rates interpolate as soon as both neighbours of an output have arrived.
// Either the whole output is collected (reserved once at its final size and filled by appending,
// never zero-filled first, see memory.h), or each piece goes to a sink as it is computed, so that
// nothing grows with the input.
class RateConverter {
 public:
  // Collects the output, to be taken by finish().
  RateConverter(std::uint64_t in_frames, std::uint32_t source_rate, std::uint32_t target_rate,
                ResampleKernel kernel);

  // Hands the output to `sink` in pieces of at most 4096 samples when converting, or the pushed
  // pieces themselves when the rates are equal; finish() then returns nothing. The samples are
  // the collected output's, to the last bit.
  RateConverter(std::uint64_t in_frames, std::uint32_t source_rate, std::uint32_t target_rate,
                ResampleKernel kernel, SampleSink sink);

  // The next `frames` mono samples of the input, in order.
  void push(const float* mono, std::uint64_t frames);

  // Starts the conversion at output `out_first` (at most outFrames()) instead of 0, before anything
  // was pushed: returns the first input to push, the left neighbour of that output (itself when
  // the rates are equal); the inputs before it are never needed. The outputs from there on are
  // those of a conversion from the start, to the last bit.
  std::uint64_t startAt(std::uint64_t out_first);

  // Inputs, counted from the start, that outputs 0 .. out_end - 1 need: all of them up to the
  // right neighbour of the last one.
  std::uint64_t inputsFor(std::uint64_t out_end) const;

  // Samples the conversion of all `in_frames` inputs gives.
  std::uint64_t outFrames() const { return plan_.out_frames; }

  // The collected stream; complete once all `in_frames` samples were pushed.
  std::vector<float> finish();

 private:
  void convertWindow(const float* window, std::uint64_t window_first, std::uint64_t window_size);
  void emit(const float* samples, std::uint64_t count);

  RatePlan plan_;
  bool same_rate_ = true;
  ResampleKernel kernel_ = ResampleKernel::scalar;
  std::uint64_t pushed_ = 0;    // input samples received so far, counted from the start
  std::uint64_t first_in_ = 0;  // the first input pushed (startAt)
  std::uint64_t next_out_ = 0;  // first output not computed yet
  float previous_ = 0.0f;       // the last sample received, left neighbour across pushes
  SampleSink sink_;             // empty: collect into out_
  std::vector<float> out_;
};

}  // namespace tv::detail
