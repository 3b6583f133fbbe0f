/*
 * Declares the mix subcommand for CLI11 and binds each option straight into a MixOptions and its
 * MixSettings. Numeric ranges are checked by a shared validator, and --snr stays raw text for
 * runMix to parse into levels. The footer spells out the mixing rules, the reproducibility promise
 * and the exit statuses shown by `mix --help`.
 */
#include "cli/mix_options.h"

#include <cstdint>
#include <map>
#include <string>

#include <CLI/CLI.hpp>
#include <climits>

namespace tv::cli {
namespace {

constexpr const char* kMixFooter =
    "Each output file takes a background (or a stretch of --length of one) and as many of the\n"
    "clips, shuffled by --seed, as fit (at most --per-file), at random times at least --min-gap\n"
    "apart and --edge from the ends. Every --snr level gets its own folder (OUT/10/, OUT/clean/)\n"
    "with the same files, backgrounds and placements: only the clips' gain differs. A clip's\n"
    "label is its folder under --clips. OUT/manifest.json holds every file's events (the clips'\n"
    "active spans: samples within 50 dB of the clip's peak) and tags (snr, clips, background,\n"
    "offset, room responses, clipping fix), and the settings under \"mix\".\n"
    "The SNR is the clip's RMS over its active span against the background's RMS over the same\n"
    "samples (--snr-rule peak-frame: the clip's loudest 20 ms frame instead). A file that would\n"
    "clip is scaled down whole and tagged (--no-clip-fix: refused). Output: 16-bit mono WAV.\n"
    "The same inputs, options and seed give the same bytes for any --jobs.\n"
    "\n"
    "Exit status: 0 written; 64 bad usage; 66 an input refused (the message names the file);\n"
    "74 OUT is not a new or empty directory or cannot be written; 130/143 interrupted.\n"
    "Nothing is left in OUT unless everything was written.";

// Numbers from `low` to `high` (the option's own conversion then checks the type).
CLI::Validator between(double low, double high) { return CLI::Range(low, high).description(""); }

}  // namespace

CLI::App* addMixCommand(CLI::App& app, MixOptions& mix) {
  // A reference, so options bound to settings fill mix.settings directly.
  MixSettings& settings = mix.settings;
  CLI::App* command = app.add_subcommand(
      "mix", "Place keyword clips into background recordings at set SNRs, with a manifest");
  command->add_option("--clips", mix.clips, "Keyword clips (.wav); a clip's label is its folder")
      ->required()
      ->type_name("DIR");
  command->add_option("--backgrounds", mix.backgrounds, "Background recordings (.wav)")
      ->required()
      ->type_name("DIR");
  command->add_option("--out", mix.out, "A new or empty directory for the mix")
      ->required()
      ->type_name("DIR");
  // Kept as text here; a bad list fails only in runMix, which turns it into a usage error.
  command->add_option("--snr", mix.snr, "SNR levels in dB, comma-separated; clean: no background")
      ->required()
      ->type_name("LIST");
  // Required with no default, so every mix names its seed and can be repeated byte for byte.
  command->add_option("--seed", settings.seed, "Seed of every random choice")
      ->required()
      ->type_name("N");
  command->add_option("--min-gap", settings.min_gap_s, "Shortest time between two clips, s")
      ->check(between(0, 1e6))
      ->type_name("S")
      ->capture_default_str();
  command->add_option("--edge", settings.edge_s, "Shortest time from a clip to a file's ends, s")
      ->check(between(0, 1e6))
      ->type_name("S")
      ->capture_default_str();
  command
      ->add_option("--length", settings.length_s,
                   "Length of each output file, s (a stretch of its background); 0: the whole "
                   "background")
      ->check(between(0, 1e6))
      ->type_name("S")
      ->capture_default_str();
  // The upper bound is the largest 32-bit signed value, so the count fits an int.
  command->add_option("--per-file", settings.per_file, "Most clips in one file")
      ->check(between(1, INT32_MAX))
      ->type_name("N")
      ->capture_default_str();
  command->add_option("--repeat", settings.repeat, "Times each clip is placed")
      ->check(between(1, 1e6))
      ->type_name("N")
      ->capture_default_str();
  // Shows no default: without --rate, each background keeps its own rate, so there is no single
  // value to show.
  command->add_option("--rate", settings.rate, "Output rate, Hz (default: each background's own)")
      ->check(between(1, 384000))
      ->type_name("HZ");
  // CheckedTransformer maps the word to its enum and refuses any other word; default_str only sets
  // the help text, while the real default is whatever settings.rule already holds.
  command
      ->add_option("--snr-rule", settings.rule,
                   "How the clip's level is taken: active-rms, or peak-frame (its loudest 20 ms)")
      ->transform(CLI::CheckedTransformer(std::map<std::string, SnrRule>{
          {"active-rms", SnrRule::active_rms}, {"peak-frame", SnrRule::peak_frame}}))
      ->type_name("RULE")
      ->default_str("active-rms");
  // The {false} default makes the flag store false when given, so clip fixing stays on unless
  // --no-clip-fix appears.
  command->add_flag("--no-clip-fix{false}", settings.clip_fix,
                    "Refuse a file that would clip instead of scaling it down");
  command
      ->add_option("--rir", mix.rirs,
                   "Room impulse responses (.wav): each clip is convolved with one of them")
      ->type_name("DIR");
  command
      ->add_option("--negatives", settings.negatives_h,
                   "Hours of background without clips, under OUT/negatives/")
      ->check(between(0, 1e4))
      ->type_name("H")
      ->capture_default_str();
  // Left unset unless given; jobsOf then falls back to the number of cores.
  command
      ->add_option("-j,--jobs", mix.jobs,
                   "Files rendered at once; the output is the same for any number (default: the "
                   "number of cores)")
      ->check(between(1, 4096))
      ->type_name("N");
  command->footer(kMixFooter);
  return command;
}

}  // namespace tv::cli
