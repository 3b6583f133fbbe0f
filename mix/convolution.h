// Convolution of a sound with a room impulse response, through the FFT of kissfft (BSD licence,
// from the system's packages): fast for long responses, where direct convolution is not.
#pragma once

#include <vector>

namespace tv {

// The full linear convolution of `signal` with `response`: signal.size() + response.size() - 1
// samples, computed in one real FFT pass of a size kissfft handles fast. Empty when either input
// is empty. The result depends only on the inputs: the same inputs give the same bits on every
// call. Throws std::length_error for a convolution longer than 2^30 samples and std::bad_alloc
// when kissfft cannot get its memory.
std::vector<float> convolve(const std::vector<float>& signal, const std::vector<float>& response);

}  // namespace tv
