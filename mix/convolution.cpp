/*
 * Computes full linear convolution through kissfft's real FFT. Both inputs are zero-padded to one
 * fast size at least as long as the result, so the circular product of the spectra equals the
 * linear convolution. The spectra are multiplied bin by bin, and the inverse transform's factor of
 * `size` is removed in the same pass. The padding tail is then cut off. Each call builds its own
 * forward and inverse plans, which are freed by FftrFree.
 */
#include "mix/convolution.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>

namespace tv {
namespace {

// 2^30 fits in an int, so the cast passed to kiss_fftr_next_fast_size_real cannot overflow.
constexpr std::size_t kLongestConvolution = std::size_t{1} << 30;

struct FftrFree {
  void operator()(void* cfg) const { kiss_fftr_free(cfg); }
};
using FftrPlan = std::unique_ptr<std::remove_pointer_t<kiss_fftr_cfg>, FftrFree>;

FftrPlan planFftr(int size, bool inverse) {
  FftrPlan plan(kiss_fftr_alloc(size, inverse ? 1 : 0, nullptr, nullptr));
  // A null plan from kissfft means its allocation failed.
  if (!plan) throw std::bad_alloc();
  return plan;
}

// The spectrum of `samples` zero-padded to `size`.
std::vector<kiss_fft_cpx> spectrum(const FftrPlan& forward, const std::vector<float>& samples,
                                   std::size_t size) {
  std::vector<float> padded(size, 0.0f);
  std::copy(samples.begin(), samples.end(), padded.begin());
  // A real transform of `size` points gives size/2 + 1 complex bins.
  std::vector<kiss_fft_cpx> bins(size / 2 + 1);
  kiss_fftr(forward.get(), padded.data(), bins.data());
  return bins;
}

}  // namespace

std::vector<float> convolve(const std::vector<float>& signal, const std::vector<float>& response) {
  if (signal.empty() || response.empty()) return {};
  // 1000 signal samples and 200 response samples give 1199.
  const std::size_t length = signal.size() + response.size() - 1;
  if (length > kLongestConvolution) throw std::length_error("convolution too long");
  // At least `length`, so the circular wrap-around falls only on zero padding.
  const int size = kiss_fftr_next_fast_size_real(static_cast<int>(length));
  const auto bins_size = static_cast<std::size_t>(size);
  const FftrPlan forward = planFftr(size, false);
  std::vector<kiss_fft_cpx> product = spectrum(forward, signal, bins_size);
  const std::vector<kiss_fft_cpx> other = spectrum(forward, response, bins_size);
  // The inverse transform leaves a factor of `size`; it is taken out here, with the product.
  const float scale = 1.0f / static_cast<float>(size);
  for (std::size_t k = 0; k < product.size(); ++k) {
    const float re = product[k].r * other[k].r - product[k].i * other[k].i;
    const float im = product[k].r * other[k].i + product[k].i * other[k].r;
    product[k].r = re * scale;
    product[k].i = im * scale;
  }
  std::vector<float> out(bins_size);
  kiss_fftri(planFftr(size, true).get(), product.data(), out.data());
  // Keeps the `length` samples of the linear result and drops the padding.
  out.resize(length);
  return out;
}

}  // namespace tv
