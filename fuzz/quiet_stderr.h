// Swallows what the loader writes on std::cerr ("error: " lines), which would bury the fuzzer's
// own output: called once from a fuzzer's LLVMFuzzerInitialize.
#pragma once

#include <iostream>
#include <streambuf>

namespace tv::fuzz {

inline void silenceStderr() {
  class DiscardBuffer : public std::streambuf {
   protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
  };
  static DiscardBuffer discard;
  std::cerr.rdbuf(&discard);
}

}  // namespace tv::fuzz
