// Loads and prepares one WAV file with the default configuration and exits with the result's
// exit_code, so whole-process time and peak memory can be taken with /usr/bin/time -v.
#include <iostream>

#include "replay/loading.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " FILE.wav\n";
    return 64;
  }
  return tv::runReplay(argv[1], tv::ReplayConfig{}).exit_code;
}
