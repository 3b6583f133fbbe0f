/* The cheapest detector there is, for measuring what the plumbing costs: the confidence is the
 * block's first sample. Built twice: as a plug-in (TRIVIAL_PLUGIN) and as a process speaking the
 * detector protocol on stdin/stdout. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef TRIVIAL_PLUGIN
#define TV_PLUGIN_ABI 1 /* written against the first ABI */
#include "replay/plugin.h"

struct tv_detector {
  int unused;
};

uint32_t tv_plugin_abi_version(void) { return TV_PLUGIN_ABI_VERSION; }
tv_detector* tv_detector_create(const char* args, char* error, size_t error_size) {
  (void)args;
  (void)error;
  (void)error_size;
  return calloc(1, sizeof(tv_detector));
}
float tv_detector_process(tv_detector* detector, const float* samples, uint64_t count) {
  (void)detector;
  (void)count;
  return samples[0];
}
void tv_detector_reset(tv_detector* detector) { (void)detector; }
void tv_detector_destroy(tv_detector* detector) { free(detector); }

#else
#include <unistd.h>

/* Own buffers over read(2)/write(2): answers are written only when the input buffer has run dry,
 * so a window of blocks costs a few system calls instead of two per block. */
static unsigned char in[1 << 18];
static size_t in_begin = 0, in_end = 0;
static unsigned char out[1 << 12];
static size_t out_size = 0;

static int flush_out(void) {
  size_t done = 0;
  while (done < out_size) {
    const ssize_t n = write(1, out + done, out_size - done);
    if (n <= 0) return 0;
    done += (size_t)n;
  }
  out_size = 0;
  return 1;
}

static int put(const void* bytes, size_t size) {
  if (out_size + size > sizeof out && !flush_out()) return 0;
  memcpy(out + out_size, bytes, size);
  out_size += size;
  return 1;
}

/* Copies `size` input bytes to `dest` (NULL: skips them); 0 at end of input. */
static int take(void* dest, size_t size) {
  unsigned char* d = dest;
  while (size > 0) {
    if (in_begin == in_end) {
      if (!flush_out()) return 0; /* about to wait for input: send what is answered */
      const ssize_t n = read(0, in, sizeof in);
      if (n <= 0) return 0;
      in_begin = 0;
      in_end = (size_t)n;
    }
    size_t chunk = in_end - in_begin < size ? in_end - in_begin : size;
    if (d != NULL) {
      memcpy(d, in + in_begin, chunk);
      d += chunk;
    }
    in_begin += chunk;
    size -= chunk;
  }
  return 1;
}

int main(void) {
  unsigned char hello[20];
  if (!take(hello, sizeof hello) || !put("TVDP\x01\x00\x00\x00", 8) || !flush_out()) return 1;
  for (;;) {
    unsigned char tag = 0;
    uint32_t n = 0; /* little-endian hosts only, as a benchmark may assume */
    float first = 0.0f;
    if (!take(&tag, 1)) return 0;
    if (tag == 'S') {
      if (!take(&n, 4) || !take(NULL, (size_t)n + 8)) return 1;
    } else if (tag == 'B') {
      if (!take(&n, 4) || n == 0 || !take(&first, 4) || !take(NULL, 4 * ((size_t)n - 1))) return 1;
      if (!put(&first, 4)) return 1;
    } else if (tag == 'E') {
      if (!put("TVDE", 4)) return 1;
    } else {
      return 1;
    }
  }
}
#endif
