// Self-check of the replay stage. It writes small WAV fixtures into a scratch directory under the
// system temporary directory (TMPDIR when set), loads them with tv::runReplay, round-trips a JSON
// report, and ends with "all tests passed" and status 0, or with one failure line naming the
// failed check and status 1. A failed run leaves the scratch directory behind for inspection; the
// next run clears it before its first case.
//
// The cases:
//   1. 16-bit PCM mono at the target rate loads, one second long to within 1%.
//   2. 32-bit IEEE float stereo loads and is reported as one channel after the downmix.
//   3. 16-bit PCM mono at 44100 Hz is converted to 48000 Hz: 48000 frames to within 2.
//   4. 8-bit PCM is refused as a load error.
//   5. A header that declares one hour, in a file that holds one second, is refused under the
//      600-second limit: the declared duration counts, not the bytes present.
//   6. Three loads of the same file with the same settings give equal trigger_output lists.
//   7. A report written by tv::writeJsonOutput reads back as JSON with its four top-level members.
// Cases 4 and 5 make the loader print their "error: " lines on stderr; those are expected.
//
// An exception that reaches main (a report that does not parse, a file-system error passed on by
// the loader) ends the run with one "selfcheck stopped: " line on stderr and status 1.
#include <sys/stat.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "replay/loading.h"
#include "replay/records.h"
#include "replay/report.h"
#include "selfcheck/fixture_wav.h"
#include "selfcheck/scratch_dir.h"

namespace fs = std::filesystem;

// A failed check writes "FAIL: <condition> at line <N>\n" to stderr, the condition as written in
// this file and the line it stands on, and ends the run with status 1. Every check below keeps its
// text and its line number: kept as is, existing tools and logs depend on both.
#define CHECK(cond)                                                      \
  do {                                                                   \
    if (!(cond)) {                                                       \
      std::cerr << "FAIL: " << #cond << " at line " << __LINE__ << "\n"; \
      return 1;                                                          \
    }                                                                    \
  } while (0)

namespace {

// The scratch directory: the system temporary directory joined with a fixed name. Empty, after a
// message on stderr, when the temporary directory cannot be determined.
fs::path scratchRoot() {
  std::error_code temp_ec;
  const fs::path temp_dir = fs::temp_directory_path(temp_ec);
  if (temp_ec) {
    std::cerr << "selfcheck: cannot determine the temporary directory: " << temp_ec.message()
              << "\n";
    return {};
  }
  return temp_dir / "tavrel_p9_replay_test";
}

}  // namespace

int main() try {
  const fs::path tmp_root = scratchRoot();
  if (tmp_root.empty()) return 1;

  // Whatever an earlier run left goes first, so stale fixtures never take part. Neither the
  // removal nor the creation stops the run: when the directory cannot be made, the first fixture
  // cannot be written and case 1 reports it.
  std::error_code ec;
  fs::remove_all(tmp_root, ec);
  ::umask(077);  // the directory is created 0700 and the fixtures 0600: this user's alone
  fs::create_directories(tmp_root, ec);

  // The name is fixed, so another local user could have planted it between removal and creation;
  // the fixture writer would then follow links planted inside. Stop unless it is ours alone.
  const ScratchStatus scratch = examineScratchDir(tmp_root);
  if (isUnsafe(scratch)) {
    std::cerr << "selfcheck: scratch directory " << tmp_root.string() << ' '
              << describeScratchStatus(scratch) << "\n";
    return 1;
  }

  {  // case 1: 16-bit PCM mono at the target rate
    const std::uint32_t rate = 48000;
    const std::vector<std::uint8_t> bytes(96000, 0);
    const fs::path wav = tmp_root / "case1_mono_48k_16.wav";
    CHECK(writeWav(wav, 1, 1, rate, 16, bytes));
    tv::ReplayConfig cfg;
    const tv::ReplayResult result = tv::runReplay(wav, cfg);
    // Loaded, and one second long to within 1%.
    CHECK(result.exit_code == 0);
    CHECK(result.duration_s > 0.99 && result.duration_s < 1.01);
  }

  {  // case 2: 32-bit IEEE float stereo, folded to mono
    const std::uint32_t rate = 48000;
    const std::vector<std::uint8_t> bytes(384000, 0);
    const fs::path wav = tmp_root / "case2_stereo_48k_f32.wav";
    // Format tag 3 is IEEE float: 48000 frames of two 4-byte samples, one second of stereo
    // silence.
    CHECK(writeWav(wav, 3, 2, rate, 32, bytes));
    tv::ReplayConfig cfg;
    const tv::ReplayResult result = tv::runReplay(wav, cfg);
    // Loaded, and reported as the one channel that the downmix leaves.
    CHECK(result.exit_code == 0);
    CHECK(result.channels == 1);
  }

  {  // case 3: 16-bit PCM mono at 44100 Hz, converted to 48000 Hz
    const std::uint32_t rate = 44100;
    const std::vector<std::uint8_t> bytes(88200, 0);
    const fs::path wav = tmp_root / "case3_mono_44k1_16.wav";
    // One second at 44100 Hz.
    CHECK(writeWav(wav, 1, 1, rate, 16, bytes));
    tv::ReplayConfig cfg;
    cfg.target_rate = 48000;
    const tv::ReplayResult result = tv::runReplay(wav, cfg);
    // Loaded, and converted to one second at 48000 Hz, to within 2 frames either way.
    CHECK(result.exit_code == 0);
    // frames_out is unsigned 64-bit: both bounds are compared in that type.
    CHECK(result.frames_out + 2 >= 48000);
    CHECK(result.frames_out <= 48000 + 2);
  }

  {  // case 4: 8-bit PCM is refused
    const std::uint32_t rate = 48000;
    const std::vector<std::uint8_t> bytes(48000, 128);
    const fs::path wav = tmp_root / "case4_mono_48k_8.wav";
    // 128 is the silent level of unsigned 8-bit PCM.
    CHECK(writeWav(wav, 1, 1, rate, 8, bytes));
    tv::ReplayConfig cfg;
    const tv::ReplayResult result = tv::runReplay(wav, cfg);
    // Refused as a load error; the loader's "error: " line on stderr is expected.
    CHECK(result.exit_code == 2);
  }

  {  // case 5: a header that declares one hour, in a file that holds one second
    const std::uint32_t rate = 48000;
    const std::vector<std::uint8_t> bytes(96000, 0);
    const std::uint32_t declared = 345600000;  // 3600 s x 48000 frames/s x 2 bytes per frame
    const fs::path wav = tmp_root / "case5_one_hour_truncated.wav";
    // The body is one second of loadable audio, so only a loader that judges the declared
    // duration refuses it; one that counted the bytes present would load it and fail the
    // check below.
    CHECK(writeWav(wav, 1, 1, rate, 16, bytes, declared));
    tv::ReplayConfig cfg;
    cfg.max_duration_s = 600;
    const tv::ReplayResult result = tv::runReplay(wav, cfg);
    // Refused as a load error; the loader's "error: " line on stderr is expected.
    CHECK(result.exit_code == 2);
  }

  {  // case 6: three loads of one file give equal trigger_output lists
    const std::uint32_t rate = 48000;
    const std::vector<std::uint8_t> bytes(96000, 0);
    const fs::path wav = tmp_root / "case6_determinism.wav";
    // The same file with the same settings, loaded three times in a row.
    CHECK(writeWav(wav, 1, 1, rate, 16, bytes));
    tv::ReplayConfig cfg;
    const tv::ReplayResult r1 = tv::runReplay(wav, cfg);
    const tv::ReplayResult r2 = tv::runReplay(wav, cfg);
    const tv::ReplayResult r3 = tv::runReplay(wav, cfg);
    // Equal lists, event by event (empty lists are equal); the exit codes are not looked at.
    CHECK(r1.trigger_output == r2.trigger_output);
    CHECK(r2.trigger_output == r3.trigger_output);
  }

  {  // case 7: a report written with the list form reads back with its four top-level members
    // One result made without arguments, every field at its default.
    std::vector<tv::ReplayResult> results;
    results.push_back(tv::ReplayResult{});
    const fs::path out_path = tmp_root / "case7_out.json";
    CHECK(tv::writeJsonOutput(out_path, results));
    std::ifstream in(out_path);
    CHECK(in.good());
    std::stringstream ss;
    ss << in.rdbuf();
    const nlohmann::json parsed = nlohmann::json::parse(ss.str());  // throws when it does not parse
    CHECK(parsed.contains("config_path"));
    CHECK(parsed.contains("profile_path"));
    CHECK(parsed.contains("files"));
    CHECK(parsed.contains("summary"));
  }

  fs::remove_all(tmp_root, ec);  // a directory that cannot be removed stays; the run still passed
  std::cout << "all tests passed\n";
  return 0;
} catch (const std::exception& e) {
  std::cerr << "selfcheck stopped: " << e.what() << "\n";
  return 1;
}
