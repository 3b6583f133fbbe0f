// Exact linear interpolation, scalar and AVX2. Both kernels perform the same IEEE operations in the
// same order (a division for each position, the products and the sum in float), so their samples
// agree to the last bit; the AVX2 one merely does eight outputs at a time.
#include "replay/detail/resample.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "replay/detail/memory.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TV_HAVE_X86_KERNELS 1
#endif

namespace tv::detail {
namespace {

// Input samples per interpolation window: keeps window-relative indices within 32 bits.
constexpr std::uint64_t kMaxWindow = std::uint64_t{1} << 20;
// Outputs computed into a small, cache-resident block before they are appended.
constexpr std::size_t kOutBlock = 4096;

// a * (1 - frac) + b * frac in float, one operation at a time in this order.
float blend(float a, float b, float frac) {
  const float keep = 1.0f - frac;
  const float from_a = a * keep;
  const float from_b = b * frac;
  return from_a + from_b;
}

// Conversions between indices and doubles through signed 64 bits: single instructions, where the
// unsigned ones take several. Exact, as every index and position here is far below 2^63.
double toDouble(std::uint64_t index) {
  return static_cast<double>(static_cast<std::int64_t>(index));
}
std::uint64_t truncated(double position) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(position));
}

std::uint64_t interpolateScalar(const RatePlan& plan, const float* window,
                                std::uint64_t window_first, std::uint64_t window_size,
                                std::uint64_t first, std::uint64_t end, float* out) {
  const std::uint64_t window_end = window_first + window_size;
  std::uint64_t i = first;
  // Outputs whose right neighbour lies inside the window, and so is not clamped to the last
  // sample (the window never reaches past it).
  for (; i < end; ++i) {
    const double position = toDouble(i) / plan.ratio;
    const std::uint64_t i0 = truncated(position);
    if (i0 + 1 >= window_end) break;
    const auto frac = static_cast<float>(position - toDouble(i0));
    const float* neighbours = window + (i0 - window_first);
    out[i - first] = blend(neighbours[0], neighbours[1], frac);
  }
  // The rest, as long as the window holds them: neighbours clamped to the last sample.
  const std::uint64_t last = plan.last;
  for (; i < end; ++i) {
    const double position = toDouble(i) / plan.ratio;
    const std::uint64_t i0 = truncated(position);
    const std::uint64_t i1 = i0 + 1 > last ? last : i0 + 1;
    if (i1 >= window_end) break;
    const auto frac = static_cast<float>(position - toDouble(i0));
    const float a = window[(i0 > last ? last : i0) - window_first];
    const float b = window[i1 - window_first];
    out[i - first] = blend(a, b, frac);
  }
  return i;
}

#ifdef TV_HAVE_X86_KERNELS
// Eight outputs per step: positions by vdivpd, truncated in double (exact below 2^53, as the
// scalar conversion to an integer), fractions rounded to float as the scalar cast does, the
// neighbours loaded, and the blend in float in the scalar order. No fused multiply-add: the
// target enables AVX2 only. Steps stop before any output whose right neighbour lies beyond the
// window or is clamped to the last sample; the scalar kernel finishes those.
__attribute__((target("avx2"))) std::uint64_t interpolateAvx2(
    const RatePlan& plan, const float* window, std::uint64_t window_first,
    std::uint64_t window_size, std::uint64_t first, std::uint64_t end, float* out) {
  // Window-relative index of the left neighbour; the right one must also be in the window.
  const auto window_size_d = static_cast<double>(window_size);
  const double last_left = window_size_d - 2.0;
  const __m256d ratio = _mm256_set1_pd(plan.ratio);
  const __m256d origin = _mm256_set1_pd(static_cast<double>(window_first));
  const __m256d step = _mm256_set1_pd(8.0);
  const __m256 one = _mm256_set1_ps(1.0f);
  const auto start = static_cast<double>(first);
  __m256d index_lo = _mm256_setr_pd(start, start + 1.0, start + 2.0, start + 3.0);
  __m256d index_hi = _mm256_setr_pd(start + 4.0, start + 5.0, start + 6.0, start + 7.0);
  std::uint64_t i = first;
  while (end - i >= 8) {
    const __m256d position_lo = _mm256_div_pd(index_lo, ratio);
    const __m256d position_hi = _mm256_div_pd(index_hi, ratio);
    const __m256d whole_lo = _mm256_round_pd(position_lo, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256d whole_hi = _mm256_round_pd(position_hi, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256d left_lo = _mm256_sub_pd(whole_lo, origin);
    const __m256d left_hi = _mm256_sub_pd(whole_hi, origin);
    // Positions only grow, so the eighth output has the rightmost neighbours.
    const __m128d upper = _mm256_extractf128_pd(left_hi, 1);
    const double rightmost = _mm_cvtsd_f64(_mm_unpackhi_pd(upper, upper));
    if (rightmost > last_left) break;
    const __m256 frac = _mm256_set_m128(_mm256_cvtpd_ps(_mm256_sub_pd(position_hi, whole_hi)),
                                        _mm256_cvtpd_ps(_mm256_sub_pd(position_lo, whole_lo)));
    const __m256i left =
        _mm256_set_m128i(_mm256_cvttpd_epi32(left_hi), _mm256_cvttpd_epi32(left_lo));
    __m256 a;
    __m256 b;
    const double leftmost = _mm256_cvtsd_f64(left_lo);
    if (rightmost - leftmost < 8.0 && leftmost + 8.0 < window_size_d) {
      // All sixteen neighbours lie within nine consecutive samples (always so when converting
      // up): two loads and two permutations instead of two gathers.
      const float* base = window + static_cast<std::ptrdiff_t>(leftmost);
      const __m256i offset = _mm256_sub_epi32(left, _mm256_set1_epi32(static_cast<int>(leftmost)));
      a = _mm256_permutevar8x32_ps(_mm256_loadu_ps(base), offset);
      b = _mm256_permutevar8x32_ps(_mm256_loadu_ps(base + 1), offset);
    } else {
      a = _mm256_i32gather_ps(window, left, 4);
      b = _mm256_i32gather_ps(window + 1, left, 4);
    }
    const __m256 from_a = _mm256_mul_ps(a, _mm256_sub_ps(one, frac));
    const __m256 from_b = _mm256_mul_ps(b, frac);
    _mm256_storeu_ps(out + (i - first), _mm256_add_ps(from_a, from_b));
    index_lo = _mm256_add_pd(index_lo, step);
    index_hi = _mm256_add_pd(index_hi, step);
    i += 8;
  }
  // Clean upper register halves before any non-VEX code runs (the scalar kernel here, the
  // caller's code later): the compiler leaves them dirty on this path, and SSE instructions then
  // run several times slower on some processors.
  _mm256_zeroupper();
  return interpolateScalar(plan, window, window_first, window_size, i, end, out + (i - first));
}

bool detectAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}
#endif

}  // namespace

bool cpuHasAvx2() {
#ifdef TV_HAVE_X86_KERNELS
  static const bool has_avx2 = detectAvx2();
  return has_avx2;
#else
  return false;
#endif
}

ResampleKernel fastestResampleKernel() {
  return cpuHasAvx2() ? ResampleKernel::avx2 : ResampleKernel::scalar;
}

RatePlan planConversion(std::uint64_t in_frames, std::uint32_t source_rate,
                        std::uint32_t target_rate) {
  RatePlan plan;
  plan.ratio = static_cast<double>(target_rate) / static_cast<double>(source_rate);
  plan.last = in_frames - 1;
  plan.out_frames = static_cast<std::uint64_t>(static_cast<double>(in_frames) * plan.ratio + 0.5);
  return plan;
}

std::uint64_t interpolate(ResampleKernel kernel, const RatePlan& plan, const float* window,
                          std::uint64_t window_first, std::uint64_t window_size,
                          std::uint64_t first, std::uint64_t end, float* out) {
#ifdef TV_HAVE_X86_KERNELS
  if (kernel == ResampleKernel::avx2 && cpuHasAvx2() && window_size <= kMaxWindow) {
    return interpolateAvx2(plan, window, window_first, window_size, first, end, out);
  }
#else
  (void)kernel;
#endif
  return interpolateScalar(plan, window, window_first, window_size, first, end, out);
}

std::vector<float> resampleLinearWith(ResampleKernel kernel, const std::vector<float>& input,
                                      std::uint32_t source_rate, std::uint32_t target_rate) {
  if (source_rate == target_rate || input.empty()) return input;
  RateConverter converter(input.size(), source_rate, target_rate, kernel);
  converter.push(input.data(), input.size());
  return converter.finish();
}

// ---- RateConverter -------------------------------------------------------------------------

RateConverter::RateConverter(std::uint64_t in_frames, std::uint32_t source_rate,
                             std::uint32_t target_rate, ResampleKernel kernel, SampleSink sink)
    : same_rate_(source_rate == target_rate || in_frames == 0),
      kernel_(kernel),
      sink_(std::move(sink)) {
  if (same_rate_) {
    plan_.out_frames = in_frames;
  } else {
    plan_ = planConversion(in_frames, source_rate, target_rate);
  }
  if (!sink_) reserveForFilling(out_, plan_.out_frames);
}

RateConverter::RateConverter(std::uint64_t in_frames, std::uint32_t source_rate,
                             std::uint32_t target_rate, ResampleKernel kernel)
    : RateConverter(in_frames, source_rate, target_rate, kernel, SampleSink()) {}

namespace {

// The input on the left of output `out` of `plan`: the very division interpolate() makes.
std::uint64_t leftNeighbour(const RatePlan& plan, std::uint64_t out) {
  return std::min(truncated(toDouble(out) / plan.ratio), plan.last);
}

}  // namespace

std::uint64_t RateConverter::startAt(std::uint64_t out_first) {
  next_out_ = out_first;
  first_in_ = same_rate_ ? out_first : leftNeighbour(plan_, out_first);
  pushed_ = first_in_;
  return first_in_;
}

std::uint64_t RateConverter::inputsFor(std::uint64_t out_end) const {
  if (same_rate_ || out_end == 0) return out_end;
  return std::min(leftNeighbour(plan_, out_end - 1) + 2, plan_.last + 1);
}

void RateConverter::push(const float* mono, std::uint64_t frames) {
  if (same_rate_) {
    emit(mono, frames);
    pushed_ += frames;
    return;
  }
  for (std::uint64_t done = 0; done < frames;) {
    const std::uint64_t piece = std::min(frames - done, kMaxWindow);
    const float* samples = mono + done;
    if (pushed_ > first_in_) {
      // Outputs between the previous piece's last sample and this piece's first.
      const std::array<float, 2> seam = {previous_, samples[0]};
      convertWindow(seam.data(), pushed_ - 1, seam.size());
    }
    convertWindow(samples, pushed_, piece);
    previous_ = samples[piece - 1];
    pushed_ += piece;
    done += piece;
  }
}

void RateConverter::convertWindow(const float* window, std::uint64_t window_first,
                                  std::uint64_t window_size) {
  std::array<float, kOutBlock> block;
  while (next_out_ < plan_.out_frames) {
    const std::uint64_t end = std::min<std::uint64_t>(plan_.out_frames, next_out_ + kOutBlock);
    const std::uint64_t reached = interpolate(kernel_, plan_, window, window_first, window_size,
                                              next_out_, end, block.data());
    emit(block.data(), reached - next_out_);
    next_out_ = reached;
    if (reached < end) break;  // the next output needs samples not pushed yet
  }
}

void RateConverter::emit(const float* samples, std::uint64_t count) {
  if (count == 0) return;
  if (sink_) {
    sink_(samples, count);
  } else {
    out_.insert(out_.end(), samples, samples + count);
  }
}

std::vector<float> RateConverter::finish() { return std::move(out_); }

}  // namespace tv::detail
