// Tests of the self-check program: its fixture writer and scratch-directory check directly, the
// source lines its failure lines name, and whole runs of the built program with a private TMPDIR.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <climits>
#include <gtest/gtest.h>

#include "selfcheck/fixture_wav.h"
#include "selfcheck/scratch_dir.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using tv::test::Bytes;
using tv::test::ChildRun;
using tv::test::ChildSetup;
using tv::test::readFile;
using tv::test::runChild;
using tv::test::TempDir;
using tv::test::writeFile;

// The name of the scratch directory the self-check makes under TMPDIR; the whole-run tests look
// for leftovers and error paths under it.
const char* const kScratchName = "tavrel_p9_replay_test";

// ---- writeWav ----------------------------------------------------------------------------------

// The little-endian unsigned integer of `size` bytes at offset `at` of `s`.
std::uint32_t readLE(const std::string& s, std::size_t at, std::size_t size) {
  // Builds the value from the last byte down, shifting left each step: bytes 0x80 0xBB at offset
  // 24 with size 2 give 0xBB, then 0xBB80 = 48000. `size` must be at most 4, or the high bytes are
  // shifted out of the 32-bit result.
  std::uint32_t v = 0;
  for (std::size_t i = size; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// The whole header of case 1's fixture, byte by byte: 96000 zero bytes of 16-bit mono at 48000 Hz.
TEST(WriteWav, CanonicalHeaderOfOneSecondOfSixteenBitMono) {
  TempDir dir;
  const fs::path wav = dir / "mono.wav";
  ASSERT_TRUE(writeWav(wav, 1, 1, 48000, 16, Bytes(96000, 0)));
  // The explicit length 44 is needed because the literal holds zero bytes; without it the string
  // would end at the first "\x00".
  const std::string expected_header(
      "RIFF\x24\x77\x01\x00"  // 96000 + 36 = 0x17724
      "WAVEfmt "
      "\x10\x00\x00\x00"  // fmt body of 16 bytes
      "\x01\x00\x01\x00"  // tag 1, 1 channel
      "\x80\xbb\x00\x00"  // 48000 = 0xBB80
      "\x00\x77\x01\x00"  // byte rate 96000 = 0x17700
      "\x02\x00\x10\x00"  // block align 2, 16 bits
      "data\x00\x77\x01\x00",
      44);
  const std::string file = readFile(wav);
  // Exactly 44 header bytes plus the body: any chunk or byte after the data would fail here.
  ASSERT_EQ(file.size(), 44u + 96000u);
  EXPECT_EQ(file.substr(0, 44), expected_header);
  EXPECT_EQ(file.substr(44), std::string(96000, '\0'));
}

// One call's arguments followed by the header fields expected from it.
struct WavCase {
  const char* name;
  std::uint16_t tag;
  std::uint16_t channels;
  std::uint32_t rate;
  std::uint16_t bits;
  Bytes body;
  // The data size passed to writeWav; in these cases 0 makes the data size the body's length
  // ("float stereo" gives 8), any other value is written as given.
  std::uint32_t declared;
  std::uint32_t riff_size;
  std::uint32_t byte_rate;
  std::uint32_t block_align;
  std::uint32_t data_size;
};

TEST(WriteWav, HeaderFieldsFollowTheArgumentsWithWrappingArithmetic) {
  // Each row traces the arithmetic. "byte rate wraps": 0xFFFFFFFF * 2 channels * 2 bytes is 4 *
  // (2^32 - 1), which is 0xFFFFFFFC modulo 2^32. "block align keeps its low 16 bits": 65535 * 4 =
  // 262140 = 0x3FFFC, whose low half is 0xFFFC. "RIFF size wraps": 0xFFFFFFF0 + 36 is 0x14.
  const WavCase cases[] = {
      {"empty body", 1, 1, 48000, 16, {}, 0, 36, 96000, 2, 0},
      {"one hour declared over one second", 1, 1, 48000, 16, Bytes(96000, 0), 345600000, 345600036,
       96000, 2, 345600000},
      {"float stereo, no extension field", 3, 2, 48000, 32, Bytes(8, 0), 0, 44, 384000, 8, 8},
      {"8-bit mono", 1, 1, 48000, 8, Bytes(4, 128), 0, 40, 48000, 1, 4},
      {"odd body, no pad byte", 1, 1, 8000, 8, {1, 2, 3}, 0, 39, 8000, 1, 3},
      {"4 bits give zero bytes per sample", 1, 2, 8000, 4, {7}, 0, 37, 0, 0, 1},
      {"12 bits give one byte per sample", 1, 2, 1000, 12, {}, 0, 36, 2000, 2, 0},
      {"RIFF size wraps", 1, 1, 8000, 16, {}, 0xFFFFFFF0u, 0x14, 16000, 2, 0xFFFFFFF0u},
      {"byte rate wraps", 1, 2, 0xFFFFFFFFu, 16, {}, 0, 36, 0xFFFFFFFCu, 4, 0},
      {"block align keeps its low 16 bits", 3, 65535, 1, 32, {}, 0, 36, 262140, 0xFFFC, 0},
  };
  // Every case rewrites the same path, so the size check below also proves that writeWav replaces
  // the previous file rather than appending to it.
  TempDir dir;
  for (const WavCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path wav = dir / "fixture.wav";
    ASSERT_TRUE(writeWav(wav, c.tag, c.channels, c.rate, c.bits, c.body, c.declared));
    const std::string file = readFile(wav);
    // The body is written as given, with no pad byte even when its length is odd.
    ASSERT_EQ(file.size(), 44u + c.body.size());
    EXPECT_EQ(file.substr(0, 4), "RIFF");
    EXPECT_EQ(readLE(file, 4, 4), c.riff_size);
    EXPECT_EQ(file.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(readLE(file, 16, 4), 16u);
    EXPECT_EQ(readLE(file, 20, 2), c.tag);
    EXPECT_EQ(readLE(file, 22, 2), c.channels);
    EXPECT_EQ(readLE(file, 24, 4), c.rate);
    EXPECT_EQ(readLE(file, 28, 4), c.byte_rate);
    EXPECT_EQ(readLE(file, 32, 2), c.block_align);
    EXPECT_EQ(readLE(file, 34, 2), c.bits);
    EXPECT_EQ(file.substr(36, 4), "data");
    EXPECT_EQ(readLE(file, 40, 4), c.data_size);
    EXPECT_EQ(file.substr(44), std::string(c.body.begin(), c.body.end()));
  }
}

TEST(WriteWav, UnopenablePathGivesFalseAndNoFile) {
  TempDir dir;
  writeFile(dir / "plain", std::string("x"));
  // One path has a missing parent and one has a regular file as its parent; neither can be opened.
  for (const fs::path& path : {dir / "missing" / "a.wav", dir / "plain" / "a.wav"}) {
    SCOPED_TRACE(path.string());
    EXPECT_FALSE(writeWav(path, 1, 1, 48000, 16, Bytes(2, 0)));
    // A failed write must leave nothing behind at the path.
    EXPECT_FALSE(fs::exists(path));
  }
}

// ---- Scratch directory check -----------------------------------------------------------------

struct ScratchCase {
  const char* name;
  fs::path path;
  ScratchStatus status;
};

// isUnsafe is expected to be false both for private_dir and for unavailable, so a scratch path
// that cannot be examined does not stop the run; every other status does.
TEST(ScratchDir, OnlyAPrivateRealDirectoryPassesAndOnlyAnExaminableOneStopsTheRun) {
  TempDir dir;
  // The mode is set after creation so that the process umask cannot change which case a directory
  // falls under.
  const auto makeDir = [&](const char* name, fs::perms mode) {
    fs::create_directory(dir / name);
    fs::permissions(dir / name, mode);
    return dir / name;
  };
  using fs::perms;
  const fs::path private_dir = makeDir("private", perms::owner_all);
  const fs::path readable_dir =
      makeDir("readable", perms::owner_all | perms::group_read | perms::group_exec |
                              perms::others_read | perms::others_exec);
  const fs::path open_dir = makeDir("open", perms::all);
  const fs::path group_writable = makeDir("group_w", perms::owner_all | perms::group_write);
  const fs::path others_writable = makeDir("others_w", perms::owner_all | perms::others_write);
  // A sticky bit does not excuse a world-writable directory: it is still shared_writable.
  const fs::path sticky_dir = makeDir("sticky", perms::all | perms::sticky_bit);
  // The link itself is examined, not its target, so a link to a private directory counts as
  // not_a_directory.
  fs::create_directory_symlink(private_dir, dir / "link");
  writeFile(dir / "plain", std::string("x"));

  const ScratchCase cases[] = {
      {"private directory", private_dir, ScratchStatus::private_dir},
      {"readable by others is fine", readable_dir, ScratchStatus::private_dir},
      {"link to a private directory", dir / "link", ScratchStatus::not_a_directory},
      {"regular file", dir / "plain", ScratchStatus::not_a_directory},
      {"mode 0777", open_dir, ScratchStatus::shared_writable},
      {"group writable", group_writable, ScratchStatus::shared_writable},
      {"others writable", others_writable, ScratchStatus::shared_writable},
      {"sticky and world writable", sticky_dir, ScratchStatus::shared_writable},
      {"missing", dir / "missing", ScratchStatus::unavailable},
      {"below a regular file", dir / "plain" / "sub", ScratchStatus::unavailable},
      {"longer than the path limit", dir / std::string(PATH_MAX, 'n'), ScratchStatus::unavailable},
  };
  for (const ScratchCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchStatus status = examineScratchDir(c.path);
    EXPECT_EQ(status, c.status);
    const bool stops =
        c.status != ScratchStatus::private_dir && c.status != ScratchStatus::unavailable;
    EXPECT_EQ(isUnsafe(status), stops);
  }
}

TEST(ScratchDir, DirectoryOwnedByAnotherUserStopsTheRun) {
  TempDir dir;
  const fs::path planted = dir / "planted";
  fs::create_directory(planted);
  fs::permissions(planted, fs::perms::owner_all);
  // Picks whichever of the two ids differs from the test's own effective uid.
  const uid_t other = ::geteuid() == 65534 ? 65533 : 65534;
  // A group of -1 leaves the group unchanged. Giving a file away needs privilege, so unprivileged
  // runs skip the test.
  if (::chown(planted.c_str(), other, static_cast<gid_t>(-1)) != 0) {
    GTEST_SKIP() << "needs root: giving a directory to another user (chown) failed here: "
                 << std::strerror(errno);
  }
  EXPECT_EQ(examineScratchDir(planted), ScratchStatus::foreign_owner);
  EXPECT_TRUE(isUnsafe(ScratchStatus::foreign_owner));
}

// ---- Source lines of the checks --------------------------------------------------------------

// Failure lines name a check's text and line; tools and logs rely on both, so each stays put.
TEST(SelfcheckSource, EveryCheckStandsOnItsLineWithItsText) {
  // Each entry is a line of selfcheck/main.cpp and the exact condition inside its CHECK(...).
  const struct {
    int line;
    const char* text;
  } checks[] = {
      {95, "writeWav(wav, 1, 1, rate, 16, bytes)"},
      {99, "result.exit_code == 0"},
      {100, "result.duration_s > 0.99 && result.duration_s < 1.01"},
      {109, "writeWav(wav, 3, 2, rate, 32, bytes)"},
      {113, "result.exit_code == 0"},
      {114, "result.channels == 1"},
      {122, "writeWav(wav, 1, 1, rate, 16, bytes)"},
      {127, "result.exit_code == 0"},
      {129, "result.frames_out + 2 >= 48000"},
      {130, "result.frames_out <= 48000 + 2"},
      {138, "writeWav(wav, 1, 1, rate, 8, bytes)"},
      {142, "result.exit_code == 2"},
      {153, "writeWav(wav, 1, 1, rate, 16, bytes, declared)"},
      {158, "result.exit_code == 2"},
      {166, "writeWav(wav, 1, 1, rate, 16, bytes)"},
      {172, "r1.trigger_output == r2.trigger_output"},
      {173, "r2.trigger_output == r3.trigger_output"},
      {181, "tv::writeJsonOutput(out_path, results)"},
      {183, "in.good()"},
      {187, "parsed.contains(\"config_path\")"},
      {188, "parsed.contains(\"profile_path\")"},
      {189, "parsed.contains(\"files\")"},
      {190, "parsed.contains(\"summary\")"},
  };
  std::vector<std::string> lines;
  std::istringstream source(readFile(fs::path(TV_SOURCE_DIR) / "selfcheck" / "main.cpp"));
  for (std::string line; std::getline(source, line);) lines.push_back(line);

  std::vector<int> check_lines;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A check line is one whose first non-space characters are "CHECK("; the line numbers
    // collected are 1-based.
    const std::size_t at = lines[i].find_first_not_of(' ');
    if (at != std::string::npos && lines[i].compare(at, 6, "CHECK(") == 0) {
      check_lines.push_back(static_cast<int>(i + 1));
    }
  }
  std::vector<int> expected_lines;
  for (const auto& c : checks) {
    SCOPED_TRACE(c.line);
    expected_lines.push_back(c.line);
    // Keeps the index below in range if main.cpp got shorter.
    ASSERT_LE(static_cast<std::size_t>(c.line), lines.size());
    const std::string& line = lines[static_cast<std::size_t>(c.line - 1)];
    EXPECT_EQ(line.substr(line.find_first_not_of(' ')), "CHECK(" + std::string(c.text) + ");");
  }
  // Comparing the whole sequences catches extra CHECK lines anywhere and any change of order, so
  // the table must stay in ascending line order.
  EXPECT_EQ(check_lines, expected_lines);  // no check added, moved or dropped elsewhere
}

// ---- Whole runs ------------------------------------------------------------------------------

// Runs the built self-check with TMPDIR set to `tmpdir`, capturing its two output streams.
ChildRun runSelfcheck(const fs::path& tmpdir) {
  ChildSetup setup;
  // Points the program's temporary directory at a directory owned by the test, so the scratch
  // directory and its fixtures land inside it.
  setup.environment = {"TMPDIR=" + tmpdir.string()};
  return runChild({TV_SELFCHECK_EXE}, setup);
}

// The two load errors that cases 4 and 5 provoke on purpose.
std::string expectedLoadErrors(const fs::path& tmp_root) {
  // Both fixture paths lie under the scratch directory, and stderr must match byte for byte,
  // messages included.
  return "error: " + (tmp_root / "case4_mono_48k_8.wav").string() +
         ": unsupported bit depth 8 (only 16-bit PCM and 32-bit float supported)\n"
         "error: " +
         (tmp_root / "case5_one_hour_truncated.wav").string() +
         ": declared duration 3600s exceeds --max-duration 600s\n";
}

TEST(SelfcheckRun, PassingRunPrintsOnlyItsVerdictAndTheTwoExpectedErrorsAndCleansUp) {
  TempDir tmpdir;
  const ChildRun run = runSelfcheck(tmpdir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "all tests passed\n");
  EXPECT_EQ(run.err, expectedLoadErrors(tmpdir / kScratchName));
  // symlink_status is used so that a dangling link left at the scratch name still counts as
  // existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmpdir / kScratchName)));
}

// What an earlier run, or another user, may have left under the scratch name. Each must be cleared
// before case 1 without harm to what lies outside: a directory in place of case 1's fixture would
// fail line 95, and a link in place of case 2's would truncate its target.
TEST(SelfcheckRun, LeftoversUnderTheScratchNameAreClearedBeforeTheFirstCase) {
  const struct {
    const char* name;
    bool scratch_is_link;
  } cases[] = {{"stale directory with stale fixtures", false}, {"link to another directory", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmpdir;
    const fs::path tmp_root = tmpdir / kScratchName;
    const fs::path elsewhere = tmpdir / "elsewhere";
    // A file outside the scratch directory that no case may change or delete.
    writeFile(elsewhere / "keep.txt", std::string("keep me"));
    if (c.scratch_is_link) {
      // The scratch name is a link to `elsewhere`; clearing it must remove the link without
      // deleting through it.
      fs::create_directory_symlink(elsewhere, tmp_root);
    } else {
      // A directory where case 1 writes its fixture.
      writeFile(tmp_root / "case1_mono_48k_16.wav" / "stale.txt", std::string("stale"));
      // A link where case 2 writes its fixture; writing through it would overwrite keep.txt.
      fs::create_symlink(elsewhere / "keep.txt", tmp_root / "case2_stereo_48k_f32.wav");
      writeFile(tmp_root / "case7_out.json", std::string("not json"));
      // Mode 0777 makes examineScratchDir report shared_writable, yet the run is still expected to
      // pass after clearing it.
      fs::permissions(tmp_root, fs::perms::all);
    }
    const ChildRun run = runSelfcheck(tmpdir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "all tests passed\n");
    EXPECT_EQ(run.err, expectedLoadErrors(tmp_root));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp_root)));
    // Checked in both cases, for the link to the whole directory and for the link to the file.
    EXPECT_EQ(readFile(elsewhere / "keep.txt"), "keep me");
  }
}

// A TMPDIR that exists but is so long that the scratch path beyond it exceeds the system's path
// limit: the scratch directory cannot be made, not even by root, so the first fixture cannot be
// written and the run stops at that check.
TEST(SelfcheckRun, UnwritableFirstFixtureFailsAtLine95) {
  TempDir base;
  // With a PATH_MAX of 4096, the TMPDIR is 4080 characters, and adding the 22 characters of
  // "/tavrel_p9_replay_test" gives 4102, which is past the limit.
  const std::size_t length = PATH_MAX - 16;  // a valid path; "/tavrel_p9_replay_test" overflows it
  fs::path tmpdir = base.path();
  while (tmpdir.string().size() + 1 + 200 < length) tmpdir /= std::string(200, 'd');
  // One last component fills the rest exactly: if the loop stops at s characters, it adds length -
  // s - 1 characters after the separator.
  tmpdir /= std::string(length - tmpdir.string().size() - 1, 'e');
  ASSERT_EQ(tmpdir.string().size(), length);
  fs::create_directories(tmpdir);
  // The precondition of the test: the scratch path itself is too long to create.
  ASSERT_GE((tmpdir / kScratchName).string().size(), static_cast<std::size_t>(PATH_MAX));

  const ChildRun run = runSelfcheck(tmpdir);
  // Exit status 1 and a single FAIL line that names the text and line of the first entry in the
  // checks table above.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "FAIL: writeWav(wav, 1, 1, rate, 16, bytes) at line 95\n");
}

// TMPDIR names a regular file, so the run ends before any check: non-zero status, some message,
// but no FAIL line and no verdict.
TEST(SelfcheckRun, TemporaryDirectoryThatIsNotADirectoryEndsTheRunWithoutAVerdict) {
  TempDir dir;
  writeFile(dir / "plain", std::string("x"));
  const ChildRun run = runSelfcheck(dir / "plain");
  EXPECT_NE(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err, "");
  EXPECT_EQ(run.err.find("FAIL: "), std::string::npos);
}

}  // namespace
