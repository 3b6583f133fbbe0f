// Mixing stage: builds annotated test recordings by placing keyword clips into background
// recordings at set signal-to-noise ratios. A plan (which background, which stretch of it, which
// clips where) is drawn once from the seed; each output file is then rendered once per SNR level
// from that plan, so the levels differ only in the clips' gain. Everything is computed here, in
// code whose results are defined to the bit (a hand-written generator, sums in a fixed order), so
// the same inputs and seed give the same output on any machine and with any number of workers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tv {

// ---- Random numbers --------------------------------------------------------------------------

// splitmix64: a generator whose numbers are defined by this code alone (the standard library's
// distributions differ between implementations).
class MixRandom {
 public:
  explicit MixRandom(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  // Uniform in [0, bound) by rejection, so no value is favoured; `bound` must be at least 1.
  std::uint64_t below(std::uint64_t bound);

 private:
  std::uint64_t state_;
};

// ---- Settings --------------------------------------------------------------------------------

// One SNR level as written on the command line: a number of dB, or "clean" (no background).
struct SnrLevel {
  std::string text;  // as written; also the name of the level's folder
  bool clean = false;
  double db = 0.0;
};

// Parses a comma-separated list such as "20,10,0,clean". Throws std::invalid_argument naming the
// item for an empty item, a value that is neither a finite number nor "clean", or a repeated one.
std::vector<SnrLevel> parseSnrList(const std::string& list);

// How a clip's level is measured against the background's.
enum class SnrRule {
  active_rms,  // the clip's RMS over its active span
  peak_frame,  // the RMS of the clip's loudest frame (kPeakFrameSeconds) within its active span
};

// A sample is active when its magnitude reaches this level relative to the clip's peak.
inline constexpr double kActiveThresholdDb = -50.0;
// The frame of the peak-frame rule.
inline constexpr double kPeakFrameSeconds = 0.02;

// "active-rms" or "peak-frame", the names the manifest and the command line use.
const char* snrRuleName(SnrRule rule);

struct MixSettings {
  std::uint64_t seed = 0;
  std::vector<SnrLevel> levels;
  SnrRule rule = SnrRule::active_rms;
  double min_gap_s = 2.0;       // at least this long between two placed clips
  double edge_s = 1.0;          // no clip closer than this to either end of a file
  double length_s = 0.0;        // each output file's length; 0: the whole background
  std::uint32_t per_file = 10;  // at most this many clips in one file
  std::uint32_t repeat = 1;     // times each clip is placed
  std::uint32_t rate = 0;       // output rate; 0: each background's own
  bool clip_fix = true;         // scale a clipping file down (else refuse it)
  double negatives_h = 0.0;     // hours of background without clips
};

// ---- Inputs ----------------------------------------------------------------------------------

// One input recording: where it is, its name relative to its folder option ('/' separators), and
// the label it gives (the clip's folder under --clips; empty for a file at the top).
struct MixSource {
  std::filesystem::path path;
  std::string name;
  std::string label;
};

// The ".wav" files below `dir` (recursively, links followed), sorted by name. Throws
// std::filesystem::filesystem_error when the walk fails.
std::vector<MixSource> findMixSources(const std::filesystem::path& dir);

// One input as mono samples at one rate.
struct MixAudio {
  std::uint32_t rate = 0;
  std::vector<float> samples;
};

// A refusal of the inputs: the file it concerns and why.
struct MixProblem {
  std::filesystem::path file;
  std::string message;
};

// Loads `source` as mono at `rate` (0: its own rate) with the loader's own downmix and rate
// conversion, without a duration limit. Returns the samples or the reason the file was refused.
std::optional<MixProblem> loadMixAudio(const MixSource& source, std::uint32_t rate,
                                       MixAudio& audio);

// Everything a mix reads, loaded: backgrounds at the output rate, and the clips and room
// responses at every output rate in use.
struct MixInputs {
  std::vector<MixSource> clip_sources;
  std::vector<MixSource> background_sources;
  std::vector<MixSource> rir_sources;  // empty: no room responses
  std::vector<MixAudio> backgrounds;
  std::map<std::uint32_t, std::vector<MixAudio>> clips;  // by rate, in clip_sources' order
  std::map<std::uint32_t, std::vector<MixAudio>> rirs;   // by rate, in rir_sources' order
};

// Loads the sources into `inputs` (its *_sources set by the caller). Refuses, naming the file: no
// clips, no backgrounds, an unreadable file, a silent clip or room response, an empty background.
std::optional<MixProblem> loadMixInputs(const MixSettings& settings, MixInputs& inputs);

// ---- Plan ------------------------------------------------------------------------------------

// One clip in a file: which clip and response, and the sample at which the clip starts.
struct MixPlacement {
  std::size_t clip = 0;
  std::optional<std::size_t> rir;
  std::uint64_t start = 0;
};

// One output file: its name (relative to a level's folder), the stretch of background it takes,
// and its clips in time order. A negative file has no clips and is written once.
struct MixFilePlan {
  std::string name;
  std::size_t background = 0;
  std::uint64_t offset = 0;  // first background sample taken
  std::uint64_t frames = 0;
  std::uint32_t rate = 0;
  bool negative = false;
  std::vector<MixPlacement> placements;
};

// Draws the files from the seed: the clips (each `repeat` times, each with a response when there
// are some) in a shuffled order, file after file; each file takes a background, a stretch of it
// (when --length is shorter), and as many of the next clips as fit (at most `per_file`), spaced by
// at least `min_gap_s` and `edge_s` from the ends, the spare time spread at random. Then the
// negative files, until `negatives_h` hours. Refuses a clip that does not fit its background and a
// background shorter than `length_s`.
std::optional<MixProblem> planMix(const MixSettings& settings, const MixInputs& inputs,
                                  std::vector<MixFilePlan>& plan);

// ---- Rendering -------------------------------------------------------------------------------

// A placed clip as written: its active span in the file (samples, end exclusive), the gain it got.
struct MixedEvent {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  double gain = 1.0;
};

// One output file at one level: 16-bit samples, the events, and the scale of the clipping fix
// (1: none).
struct MixedFile {
  std::vector<std::int16_t> samples;
  std::vector<MixedEvent> events;
  double scale = 1.0;
};

// Renders `file` at every level of `settings` into `mixed` (one per level, in order; a negative
// file once, its background as it is). Sample values become round(x * 32768), so a background at
// the output rate passes unchanged. Refuses, naming the background, a level it cannot give
// (silent under a clip); and, naming the file as `<level>/<name>`, a mix that would clip when
// `clip_fix` is off.
std::optional<MixProblem> renderMixFile(const MixSettings& settings, const MixInputs& inputs,
                                        const MixFilePlan& file, std::vector<MixedFile>& mixed);

// The active span of `clip`: from its first to just after its last sample whose magnitude reaches
// kActiveThresholdDb relative to its peak. {0, 0} for a silent clip.
std::pair<std::uint64_t, std::uint64_t> activeSpan(const std::vector<float>& clip);

// ---- Manifest --------------------------------------------------------------------------------

// The key of `file` at `level` in the manifest: "<level>/<name>", or "negatives/<name>".
std::string mixKey(const MixFilePlan& file, const SnrLevel& level);

// The manifest entry of `file` as mixed at `level`: "wav", "events" (start and end in seconds, the
// clip's label) and "tags" (snr, clips, responses, background, its offset, the clipping fix).
nlohmann::json mixEntry(const MixInputs& inputs, const MixFilePlan& file, const SnrLevel& level,
                        const MixedFile& mixed);

// The whole manifest: "mix" (seed, rule, gaps and the rest of the settings, the tool version),
// "match" (the window run scores with) and `entries` as "files".
nlohmann::json mixManifest(const MixSettings& settings, nlohmann::json entries);

// The "data" bytes of `samples` as 16-bit little-endian PCM, for writeWav with a mono 16-bit
// layout at the file's rate.
std::vector<std::uint8_t> pcm16Bytes(const std::vector<std::int16_t>& samples);

}  // namespace tv
