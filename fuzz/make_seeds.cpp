// Writes the fuzzers' seed corpora: `make_seeds OUT_DIR` fills OUT_DIR/<fuzzer>/ (loader,
// format_sniff and wav_header: audio files; audio and stream_loader: those and the compressed
// formats' files when libsndfile is there; manifest: manifest and events-table texts;
// events_table: events and tags tables; eval_report: evaluation reports; merge: the reports merge
// joins; detector_answers: a detector's answers), replacing what was there.
// The audio files come from the test suite's byte builders: one valid and a few borderline files
// per container and sample format, so that a short run starts beyond every parser's first checks.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#ifdef TV_HAVE_SNDFILE
#include <sndfile.h>
#endif

#include "detectors/detail/detector_protocol.h"
#include "eval/eval_report.h"
#include "replay/report_json.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using tv::test::Bytes;
using namespace tv::test;

using Seeds = std::vector<std::pair<std::string, Bytes>>;

// Eight frames per channel: enough for a read, small enough to mutate quickly.
const std::vector<std::int16_t> kPcm = {0, 1000, -1000, 32767, -32768, 5, -5, 0};
// Eight values to match kPcm's eight frames, including 2.0f, which lies outside the range of -1 to
// 1, and a negative zero.
const std::vector<float> kFloats = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 2.0f, -0.0f, 0.25f};

// Keeps the first `size` bytes. The caller must pass a size no larger than the input. Here that is
// a fixed cut shorter than the file, or half of it.
Bytes truncated(const Bytes& bytes, std::size_t size) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

// Half-precision values: zero, one, minus one, infinity, NaN, the smallest subnormal, a half, -0.
Bytes halfFloats() {
  Bytes b;
  // Eight 16-bit values give 16 bytes, the same eight frames that kPcm gives at 16 bits. So
  // riff_half_float declares 16 bits over as many frames as the PCM seeds.
  for (std::uint32_t h : {0x0000u, 0x3C00u, 0xBC00u, 0x7C00u, 0x7E00u, 0x0001u, 0x3800u, 0x8000u}) {
    putLE16(b, h);
  }
  return b;
}

// A 40-byte extensible "fmt " body: cbSize 22, valid bits, channel mask, then the sub-format GUID
// whose first two bytes are the translated tag.
Bytes extensibleBody(std::uint16_t sub_tag, std::uint16_t bits, std::uint16_t cb_size = 22) {
  // The layout adds up to 40 bytes: a 16-byte base body, the 2-byte cbSize field, and 22 bytes of
  // extension (2 valid-bits bytes, a 4-byte mask, 2 tag bytes and 14 GUID bytes).
  Bytes b = fmtBody(0xFFFE, 1, 48000, bits);
  putLE16(b, cb_size);
  // With cbSize 0 the body ends at 18 bytes, with no extension. Any other cb_size still writes the
  // whole 22-byte extension, so riff_ext_cbsize20 declares two bytes fewer than follow.
  if (cb_size == 0) return b;
  putLE16(b, bits);
  putLE32(b, 0x4);  // front centre
  putLE16(b, sub_tag);
  // The fourteen GUID bytes that follow the two tag bytes, so the sub-format comes to sixteen
  // bytes in all.
  append(b, {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
  return b;
}

// The fmt chunk comes before the data chunk, the order most files use. Seeds that test other
// orders build their chunk lists by hand.
Bytes riffWith(const Bytes& fmt_body, const Bytes& samples) {
  return riffWave(joinBytes({riffChunk("fmt ", fmt_body), riffChunk("data", samples)}));
}

// Seeds with the RIFF (little-endian WAV) container come first: valid files, refused codecs and
// depths, header limits, odd chunk walks, and headers cut short.
void addRiff(Seeds& seeds) {
  const Bytes pcm = pcm16(kPcm);
  // The canonical file is kept as the base for the zeroed-size seed and for the cut seeds below.
  const Bytes canonical = canonicalWav(1, 1, 48000, 16, pcm);
  seeds.push_back({"riff_pcm16_mono", canonical});
  seeds.push_back({"riff_pcm16_stereo_44k", canonicalWav(1, 2, 44100, 16, pcm)});
  seeds.push_back({"riff_pcm16_16k", canonicalWav(1, 1, 16000, 16, pcm)});
  seeds.push_back({"riff_float32", canonicalWav(3, 1, 48000, 32, float32(kFloats))});
  seeds.push_back({"riff_half_float", canonicalWav(3, 1, 48000, 16, halfFloats())});
  seeds.push_back({"riff_ext_pcm16", riffWith(extensibleBody(1, 16), pcm)});
  seeds.push_back({"riff_ext_float32", riffWith(extensibleBody(3, 32), float32(kFloats))});
  seeds.push_back({"riff_ext_cbsize0", riffWith(extensibleBody(1, 16, 0), pcm)});
  seeds.push_back({"riff_ext_cbsize20", riffWith(extensibleBody(1, 16, 20), pcm)});
  // The extensible tag with only the plain 16-byte body, with no cbSize or extension, and 32 bits
  // declared over 16-bit data.
  seeds.push_back({"riff_ext_16byte_32bit", riffWith(fmtBody(0xFFFE, 1, 48000, 32), pcm)});
  // A 16-byte PCM body plus a zero cbSize comes to 18 bytes. Cutting it to 17 leaves half of
  // cbSize, and cutting it to 14 ends before the bits-per-sample field.
  Bytes fmt18 = fmtBody(1, 1, 48000, 16);
  putLE16(fmt18, 0);
  seeds.push_back({"riff_fmt18_cbsize0", riffWith(fmt18, pcm)});
  seeds.push_back({"riff_fmt17", riffWith(truncated(fmt18, 17), pcm)});
  seeds.push_back({"riff_fmt14", riffWith(truncated(fmt18, 14), pcm)});
  // Depths and codecs the loader refuses, each with its own message.
  seeds.push_back({"riff_pcm8", canonicalWav(1, 1, 8000, 8, Bytes(8, 0x80))});
  // Each payload is eight frames at its own depth: 24 bytes at three bytes a sample here, then 32
  // and 64 bytes.
  seeds.push_back({"riff_pcm24", canonicalWav(1, 1, 48000, 24, Bytes(24, 0x11))});
  seeds.push_back({"riff_pcm32", canonicalWav(1, 1, 48000, 32, Bytes(32, 0x22))});
  seeds.push_back({"riff_float64", canonicalWav(3, 1, 48000, 64, Bytes(64, 0))});
  seeds.push_back({"riff_alaw", canonicalWav(6, 1, 8000, 8, Bytes(8, 0xD5))});
  seeds.push_back({"riff_mulaw", canonicalWav(7, 1, 8000, 8, Bytes(8, 0xFF))});
  // A-law with 16 bits, a depth that the 8-bit seed above does not have.
  seeds.push_back({"riff_alaw_16bit", canonicalWav(6, 1, 8000, 16, pcm)});
  // The ADPCM seed declares a block align of 256 and 4 bits, over exactly one 256-byte block of
  // zeros.
  seeds.push_back({"riff_adpcm4", riffWith(rawFmtBody(2, 1, 8000, 256, 4), Bytes(256, 0))});
  seeds.push_back({"riff_adpcm16", canonicalWav(2, 1, 8000, 16, pcm)});
  seeds.push_back({"riff_pcm12", riffWith(rawFmtBody(1, 1, 48000, 2, 12), pcm)});
  seeds.push_back({"riff_unknown_tag16", canonicalWav(0x55, 1, 48000, 16, pcm)});
  // Limits checked at open.
  seeds.push_back({"riff_channels0", riffWith(rawFmtBody(1, 0, 48000, 2, 16), pcm)});
  // 300 channels at 16 bits take 600 bytes a frame, so the 16 data bytes hold less than one frame.
  seeds.push_back({"riff_channels300", canonicalWav(1, 300, 48000, 16, pcm)});
  seeds.push_back({"riff_rate0", canonicalWav(1, 1, 0, 16, pcm)});
  seeds.push_back({"riff_rate400k", canonicalWav(1, 1, 400000, 16, pcm)});
  seeds.push_back({"riff_bits0", riffWith(rawFmtBody(1, 1, 48000, 2, 0), pcm)});
  seeds.push_back({"riff_bits72", canonicalWav(1, 1, 48000, 72, pcm)});
  seeds.push_back({"riff_block_align0", riffWith(rawFmtBody(1, 1, 48000, 0, 16), pcm)});
  // Chunk walk.
  Bytes fact;
  // A fact body that holds one 32-bit frame count of 8, the number of frames in the data.
  putLE32(fact, 8);
  const Bytes fmt = fmtChunk(1, 1, 48000, 16);
  const Bytes data = riffChunk("data", pcm);
  seeds.push_back({"riff_fact", riffWave(joinBytes({fmt, riffChunk("fact", fact), data}))});
  // A fact body of two bytes, shorter than its four-byte count.
  seeds.push_back({"riff_fact2", riffWave(joinBytes({fmt, riffChunk("fact", {8, 0}), data}))});
  // An odd-sized five-byte LIST body. The next two seeds differ only in riffChunk's third
  // argument, which is false in the one named nopad.
  const Bytes list = {'I', 'N', 'F', 'O', 'x'};
  seeds.push_back({"riff_list_odd_pad", riffWave(joinBytes({riffChunk("LIST", list), fmt, data}))});
  seeds.push_back(
      {"riff_list_odd_nopad", riffWave(joinBytes({riffChunk("LIST", list, false), fmt, data}))});
  // Two fmt chunks that disagree: mono PCM16 first, then stereo float32, which is the one matching
  // the float data.
  seeds.push_back({"riff_two_fmt", riffWave(joinBytes({fmt, fmtChunk(3, 2, 48000, 32),
                                                       riffChunk("data", float32(kFloats))}))});
  seeds.push_back({"riff_data_before_fmt", riffWave(joinBytes({data, fmt}))});
  seeds.push_back({"riff_no_data", riffWave(fmt)});
  seeds.push_back({"riff_no_fmt", riffWave(data)});
  // The sixth argument overrides the data size declared in the header. 960000 bytes would be 10 s
  // of mono 16-bit audio at 48 kHz, against 16 bytes present.
  seeds.push_back({"riff_data_ffffffff", canonicalWav(1, 1, 48000, 16, pcm, 0xFFFFFFFFu)});
  seeds.push_back({"riff_data_declares_more", canonicalWav(1, 1, 48000, 16, pcm, 960000)});
  // A data chunk that declares size 0, with the samples placed after it, outside any chunk.
  seeds.push_back({"riff_data_size0", riffWave(joinBytes({fmt, dataHeader(0), pcm}))});
  Bytes size0 = canonical;
  // Bytes 4 to 7 of a RIFF file are its size field, so only the declared file size becomes zero.
  for (std::size_t i = 4; i < 8; ++i) size0[i] = 0;
  seeds.push_back({"riff_size0", size0});
  seeds.push_back({"riff_1hz", canonicalWav(1, 1, 1, 16, pcm)});
  // Headers cut inside each field.
  for (std::size_t size : {4u, 8u, 12u, 20u, 30u, 36u, 40u, 43u}) {
    seeds.push_back({"riff_cut" + std::to_string(size), truncated(canonical, size)});
  }
}

// The big-endian variant, RIFX: the header fields are big-endian and the samples are byte-swapped
// in 2-byte units, or 4-byte units for floats.
void addRifx(Seeds& seeds) {
  const Bytes fmt = bigEndianChunk("fmt ", fmtBodyBE(1, 1, 48000, 16));
  const Bytes pcm = swapBytes(pcm16(kPcm), 2);
  const Bytes valid = rifxWave(joinBytes({fmt, bigEndianChunk("data", pcm)}));
  seeds.push_back({"rifx_pcm16", valid});
  seeds.push_back({"rifx_float32",
                   rifxWave(joinBytes({bigEndianChunk("fmt ", fmtBodyBE(3, 1, 48000, 32)),
                                       bigEndianChunk("data", swapBytes(float32(kFloats), 4))}))});
  seeds.push_back(
      {"rifx_pcm24", rifxWave(joinBytes({bigEndianChunk("fmt ", fmtBodyBE(1, 1, 48000, 24)),
                                         bigEndianChunk("data", Bytes(24, 1))}))});
  seeds.push_back({"rifx_cut", truncated(valid, 30)});
}

// The RF64 seeds pass the real data size and sample count to rf64Wave to go into its 64-bit
// fields. The variants make those fields disagree with the chunks or leave them out.
void addRf64(Seeds& seeds) {
  const Bytes pcm = pcm16(kPcm);
  const Bytes fmt = fmtChunk(1, 1, 48000, 16);
  const Bytes valid = rf64Wave(pcm.size(), kPcm.size(), joinBytes({fmt, riffChunk("data", pcm)}));
  seeds.push_back({"rf64_pcm16", valid});
  // The data header keeps 0xFFFFFFFF, so its real size must come from the 64-bit fields.
  seeds.push_back({"rf64_data_ffffffff", rf64Wave(pcm.size(), kPcm.size(),
                                                  joinBytes({fmt, dataHeader(0xFFFFFFFFu), pcm}))});
  const Bytes floats = float32(kFloats);
  seeds.push_back({"rf64_float32",
                   rf64Wave(floats.size(), kFloats.size(),
                            joinBytes({fmtChunk(3, 1, 48000, 32), riffChunk("data", floats)}))});
  // A count of 28800000 samples is 600 s at 48 kHz, over only 8 real samples.
  seeds.push_back({"rf64_count_high",
                   rf64Wave(pcm.size(), 28800000, joinBytes({fmt, riffChunk("data", pcm)}))});
  seeds.push_back(
      {"rf64_count0", rf64Wave(pcm.size(), 0, joinBytes({fmt, riffChunk("data", pcm)}))});
  // 1234 goes into the outer size field in place of what rf64Wave would write there.
  seeds.push_back({"rf64_size_field", rf64Wave(pcm.size(), kPcm.size(),
                                               joinBytes({fmt, riffChunk("data", pcm)}), 1234)});
  // An RF64 header with the 0xFFFFFFFF size, but fmt follows directly, with no ds64 chunk to hold
  // the real sizes.
  Bytes no_ds64;
  putText(no_ds64, "RF64");
  putLE32(no_ds64, 0xFFFFFFFFu);
  putText(no_ds64, "WAVE");
  append(no_ds64, joinBytes({fmt, riffChunk("data", pcm)}));
  seeds.push_back({"rf64_no_ds64", no_ds64});
  seeds.push_back({"rf64_cut", truncated(valid, 40)});
}

void addWave64(Seeds& seeds) {
  const Bytes pcm = pcm16(kPcm);
  const Bytes fmt = wave64Chunk("fmt ", fmtBody(1, 1, 48000, 16));
  const Bytes data = wave64Chunk("data", pcm);
  Bytes fact;
  putLE64(fact, kPcm.size());
  Bytes fact_high;
  // Again 28800000 frames, which is 600 s at 48 kHz, declared over 8.
  putLE64(fact_high, 28800000);
  const Bytes valid = wave64(joinBytes({fmt, data}));
  seeds.push_back({"w64_pcm16", valid});
  seeds.push_back({"w64_float32", wave64(joinBytes({wave64Chunk("fmt ", fmtBody(3, 1, 48000, 32)),
                                                    wave64Chunk("data", float32(kFloats))}))});
  seeds.push_back(
      {"w64_ext_pcm16", wave64(joinBytes({wave64Chunk("fmt ", extensibleBody(1, 16)), data}))});
  seeds.push_back({"w64_fact", wave64(joinBytes({fmt, wave64Chunk("fact", fact), data}))});
  seeds.push_back(
      {"w64_fact_high", wave64(joinBytes({fmt, wave64Chunk("fact", fact_high), data}))});
  seeds.push_back(
      {"w64_fact_short", wave64(joinBytes({fmt, wave64Chunk("fact", {1, 0, 0, 0}), data}))});
  // A declared chunk size of 8, smaller than the 24 bytes that a Wave64 chunk header takes (a
  // 16-byte GUID and an 8-byte size).
  seeds.push_back({"w64_chunk_under24", wave64(joinBytes({fmt, wave64Chunk("data", pcm, 8)}))});
  // A one-byte chunk, so the walk has to pad it up to the 8-byte alignment that Wave64 uses.
  seeds.push_back({"w64_list", wave64(joinBytes({wave64Chunk("list", {'x'}), fmt, data}))});
  seeds.push_back({"w64_cut", truncated(valid, 50)});
}

// COMM and then SSND in a FORM of type `form` (AIFF or AIFC). `offset` goes into the SSND offset
// field.
Bytes aiffOf(const std::string& form, const Bytes& comm, const Bytes& samples,
             std::uint32_t offset = 0) {
  return aiffForm(form, joinBytes({bigEndianChunk("COMM", comm),
                                   bigEndianChunk("SSND", ssndBody(samples, offset))}));
}

void addAiff(Seeds& seeds) {
  const Bytes be_pcm = swapBytes(pcm16(kPcm), 2);
  const std::uint32_t frames = static_cast<std::uint32_t>(kPcm.size());
  const Bytes valid = aiffOf("AIFF", commBody(1, frames, 16, 48000), be_pcm);
  seeds.push_back({"aiff_pcm16", valid});
  // Half the frames over the same bytes: 4 stereo frames at 2 bytes a sample fill the 16 bytes.
  seeds.push_back({"aiff_stereo_44k", aiffOf("AIFF", commBody(2, frames / 2, 16, 44100), be_pcm)});
  seeds.push_back({"aiff_offset", aiffOf("AIFF", commBody(1, frames, 16, 48000), be_pcm, 4)});
  seeds.push_back({"aiff_frames0", aiffOf("AIFF", commBody(1, 0, 16, 48000), be_pcm)});
  seeds.push_back({"aiff_frames_high", aiffOf("AIFF", commBody(1, 28800000, 16, 48000), be_pcm)});
  // Eight 24-bit frames take 24 bytes.
  seeds.push_back({"aiff_pcm24", aiffOf("AIFF", commBody(1, 8, 24, 48000), Bytes(24, 3))});
  seeds.push_back({"aiff_rate0", aiffOf("AIFF", commBody(1, frames, 16, 0), be_pcm)});
  seeds.push_back({"aiff_no_comm", aiffForm("AIFF", bigEndianChunk("SSND", ssndBody(be_pcm)))});
  seeds.push_back(
      {"aiff_no_ssnd", aiffForm("AIFF", bigEndianChunk("COMM", commBody(1, frames, 16, 48000)))});
  seeds.push_back({"aiff_cut", truncated(valid, 30)});
  const Bytes le_pcm = pcm16(kPcm);
  const Bytes be_floats = swapBytes(float32(kFloats), 4);
  seeds.push_back({"aifc_none", aiffOf("AIFC", commBody(1, frames, 16, 48000, "NONE"), be_pcm)});
  seeds.push_back({"aifc_raw", aiffOf("AIFC", commBody(1, frames, 16, 48000, "raw "), be_pcm)});
  // The sowt type gets the little-endian samples, unlike the big-endian ones every other seed here
  // carries.
  seeds.push_back({"aifc_sowt", aiffOf("AIFC", commBody(1, frames, 16, 48000, "sowt"), le_pcm)});
  seeds.push_back({"aifc_fl32", aiffOf("AIFC", commBody(1, frames, 32, 48000, "fl32"), be_floats)});
  seeds.push_back({"aifc_FL32", aiffOf("AIFC", commBody(1, frames, 32, 48000, "FL32"), be_floats)});
  // Four 64-bit frames cover the 32 bytes of the eight 32-bit floats.
  seeds.push_back({"aifc_fl64", aiffOf("AIFC", commBody(1, 4, 64, 48000, "fl64"), be_floats)});
  seeds.push_back(
      {"aifc_ulaw", aiffOf("AIFC", commBody(1, frames, 8, 8000, "ulaw"), Bytes(8, 0xFF))});
  seeds.push_back(
      {"aifc_alaw", aiffOf("AIFC", commBody(1, frames, 8, 8000, "alaw"), Bytes(8, 0xD5))});
  seeds.push_back({"aifc_ima4", aiffOf("AIFC", commBody(1, frames, 16, 48000, "ima4"), be_pcm)});
  seeds.push_back({"aifc_twos", aiffOf("AIFC", commBody(1, frames, 16, 48000, "twos"), be_pcm)});
  // An AIFC COMM of plain AIFF's 18 bytes, without a compression type.
  seeds.push_back({"aifc_short_comm", aiffOf("AIFC", commBody(1, frames, 16, 48000), be_pcm)});
}

// Inputs that are not audio in any container the loader reads.
void addNotAudio(Seeds& seeds) {
  const auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  seeds.push_back({"empty", {}});
  seeds.push_back({"text", text("not a recording\n")});
  // "ID3\x03" and six zero bytes make a 10-byte ID3 tag header with a zero size, placed before a
  // whole valid WAV.
  seeds.push_back({"id3_prefix", joinBytes({text("ID3\x03"), Bytes(6, 0),
                                            canonicalWav(1, 1, 48000, 16, pcm16(kPcm))})});
  // ".snd" and 20 zero bytes make 24 bytes, the length of an AU header.
  seeds.push_back({"au", joinBytes({text(".snd"), Bytes(20, 0)})});
}

// Seed names become file names in one directory, so they must be unique. A repeated name would
// overwrite the earlier seed in writeSeeds.
Seeds audioSeeds() {
  Seeds seeds;
  addRiff(seeds);
  addRifx(seeds);
  addRf64(seeds);
  addWave64(seeds);
  addAiff(seeds);
  addNotAudio(seeds);
  return seeds;
}

// Manifests of every shape the readers take, with the evaluation members, and the mistakes each
// must refuse; then events tables (the manifest fuzzer reads its input both ways).
Seeds manifestSeeds() {
  // "numbers" tries a fraction, 3e10, which is above the int32 range, and -2147483649, one below
  // the int32 minimum. "strings" pairs an escaped surrogate pair with a raw byte that is not
  // UTF-8. "deep" nests 70 levels.
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"array_empty", "[]"},
      {"object_empty", "{}"},
      {"array", R"([{"wav":"a.wav","expected_triggers":1,"tolerance":0},{"wav":"b/c.wav"}])"},
      {"files_array", R"({"files":[{"wav":"a.wav","expected_triggers":2,"tolerance":1}]})"},
      {"files_object", R"({"files":{"x":{"wav":"a.wav","expected_triggers":0}}})"},
      {"files_null", R"({"files":null})"},
      {"files_single", R"({"files":{"wav":"a.wav","expected_triggers":3}})"},
      {"events",
       R"({"files":[{"wav":"a.wav","expected_triggers":2,"events":[{"start":0.5,"end":1.0,)"
       R"("label":"wake"},{"start":2,"end":2.5}],"max_misses":1,"max_false_accepts":0},)"
       R"({"wav":"neg.wav","events":[]}],"match":{"early":0.1,"late":0.5}})"},
      {"events_array", R"([{"wav":"a.wav","events":[{"start":1,"end":1}]}])"},
      {"events_touching",
       R"([{"wav":"a.wav","events":[{"start":0,"end":1},{"start":1,"end":2}]}])"},
      {"events_overlap", R"([{"wav":"a.wav","events":[{"start":0,"end":2},{"start":1,"end":3}]}])"},
      {"events_reversed", R"([{"wav":"a.wav","events":[{"start":2,"end":1}]}])"},
      {"events_no_wav", R"([{"events":[{"start":0,"end":1}]}])"},
      {"events_twice", R"([{"wav":"a.wav","events":[]},{"wav":"a.wav","events":[]}])"},
      {"events_wrong_type", R"([{"wav":"a.wav","events":{"start":"0","end":null}}])"},
      {"match_wrong", R"({"files":[],"match":{"early":-1,"late":"x"}})"},
      {"allowances_wrong", R"([{"wav":"a.wav","max_misses":-1,"max_false_accepts":1.5}])"},
      {"wrong_types", R"([{"wav":5,"expected_triggers":"x","tolerance":true}])"},
      {"numbers",
       R"([{"wav":"a.wav","expected_triggers":1.9,"tolerance":-5},)"
       R"({"wav":"b.wav","expected_triggers":3e10},{"wav":"c.wav","tolerance":-2147483649}])"},
      {"repeated_key", R"([{"wav":"a.wav","wav":"b.wav","expected_triggers":1}])"},
      {"misspelled", R"([{"file":"a.wav","expected_triggers":1},{"wav":""}])"},
      {"nested", R"({"files":[[{"wav":"a.wav"}]],"extra":{"a":[1,{"b":null}]}})"},
      {"deep", std::string(70, '[') + std::string(70, ']')},
      {"strings", "[{\"wav\":\"caf\\u00e9 \\ud83d\\ude00.wav\"},{\"wav\":\"caf\xe9.wav\"}]"},
      {"scalar", "42"},
      {"cut", R"({"files":[{"wav":"a.wav","expected_)"},
      {"csv", "file,start,end,label\na.wav,0.5,1.0,wake\na.wav,2,2.5\nneg.wav\n"},
      {"tsv", "a.wav\t0\t1\nb.wav\t1e3\t2e3\twake word\n\n"},
      {"csv_bad", "a.wav,x,1\na.wav,1\na.wav,-1,2\na.wav,2,1\na.wav,nan,inf\n"},
  };
  Seeds seeds;
  for (const auto& [name, text] : texts) seeds.push_back({name, Bytes(text.begin(), text.end())});
  return seeds;
}

// Copies each text's bytes unchanged, so a NUL inside a std::string stays in the seed. The merge
// seeds rely on that.
Seeds textSeeds(const std::vector<std::pair<std::string, std::string>>& texts) {
  Seeds seeds;
  for (const auto& [name, text] : texts) seeds.push_back({name, Bytes(text.begin(), text.end())});
  return seeds;
}

// Events and tags tables as editors and spreadsheets save them, and the mistakes the readers
// refuse.
Seeds eventsTableSeeds() {
  // The byte order mark literals are split before "a.wav" and "file". Otherwise their leading hex
  // digits would run on into the \xBF escape and change the byte.
  return textSeeds({
      {"header", "file,start,end,label\na.wav,0.5,1.0,wake\na.wav,2,2.5\nneg.wav\n"},
      {"tsv_crlf", "a.wav\t0\t1\r\nb.wav\t1e3\t2e3\twake word\r\n\r\n"},
      {"bom_no_header",
       "\xEF\xBB\xBF"
       "a.wav,0.5,1.0\nb.wav\n"},
      {"quoted", "\"a, \"\"b\"\".wav\",1,2,\"ring, loud\"\n \"c.wav\" ,\"3\",4\n"},
      {"unclosed", "\"a.wav,1,2\n"},
      {"bad", "a.wav,x,1\na.wav,1\na.wav,-1,2\na.wav,2,1\na.wav,nan,inf\na.wav,1,3\na.wav,2,4\n"},
      {"tags", "room\tfile\tsnr\nkitchen\tx.wav\t\n\n\tz.wav\t5dB\n"},
      {"tags_quoted",
       "\xEF\xBB\xBF"
       "file,room\n\"a, b.wav\",\"hall, \"\"big\"\"\"\n"},
  });
}

// One evaluation report with every part the reader knows: a scored file with a hit, a miss and a
// false accept, its group and its timeline, an unscored file, a file that failed, a sweep and its
// point, the part of a sharded run.
tv::EvalReport fullEvalReport() {
  // Trigger times are chosen against the events: 1.2 s falls in the event from 1.0 to 1.5 s, so it
  // is the hit, and 3.0 s falls in no event, so it is the false accept.
  tv::EvalReport report;
  report.tool_version = "0.0.0";
  report.settings = {{"detector", {{"on_threshold", 0.5}}}};
  report.corpus_root = "corpus";
  tv::EvalFile scored;
  scored.key = "a/x.wav";
  scored.source = tv::SourceFormat{"RIFF", 16000, 1, 16};
  scored.duration_s = 4.0;
  scored.scored = true;
  scored.triggers = {{1.2, 0.9f, "Triggered"}, {3.0, 0.7f, "Triggered"}};
  scored.score.audio_s = 4.0;
  // The hit and the false accept hold copies of the triggers, taken from scored.triggers, which
  // has to be set first.
  scored.score.hits.push_back(tv::Hit{{1.0, 1.5, "bell"}, scored.triggers[0], 0.2, -0.3});
  scored.score.misses.push_back(tv::Miss{{2.0, 2.5, "bell"}, 0.4f, 0.35});
  scored.score.false_accepts.push_back(tv::FalseAccept{scored.triggers[1], false, 0.7f});
  scored.group = {{"room", "hall"}};
  tv::Timeline timeline;
  timeline.point_s = 0.5;
  // The timeline has eight levels and eight confidences, the same length for each.
  timeline.levels.assign(8, tv::LevelRange{-0.5f, 0.5f});
  timeline.confidences.assign(8, 0.25f);
  scored.timeline = timeline;
  tv::EvalFile counted;
  counted.key = "b.wav";
  counted.expected_triggers = 1;
  counted.tolerance = 1;
  tv::EvalFile failed;
  failed.key = "c.wav";
  failed.error = "WAV open failed";
  // The files are copied into the report only after `scored` is fully built.
  report.files = {scored, counted, failed};
  tv::SweepRow row;
  row.threshold = 0.5;
  report.sweep = {row};
  report.operating_point = tv::OperatingPoint{1.0, 0};
  return report;
}

// Four reports: the full one, an empty default, an interrupted one cut to its first file, and the
// full one marked as part 2 of 3.
Seeds evalReportSeeds() {
  const tv::EvalReport full = fullEvalReport();
  tv::EvalReport interrupted = full;
  interrupted.interrupted_by = "SIGINT";
  interrupted.files.resize(1);
  tv::EvalReport shard = full;
  shard.shard = tv::ShardPart{2, 3};
  return textSeeds({{"full", tv::evalReportJson(full)},
                    {"empty", tv::evalReportJson(tv::EvalReport{})},
                    {"interrupted", tv::evalReportJson(interrupted)},
                    {"shard", tv::evalReportJson(shard)}});
}

// Exit code 0 is a pass with one trigger, and 2 is a load failure with its message. Any other
// code, here 1, fails with no trigger and no error.
tv::ReplayResult replayed(const std::string& wav, std::int32_t exit_code) {
  tv::ReplayResult result;
  result.exit_code = exit_code;
  result.wav = wav;
  result.pass = exit_code == 0;
  result.expected_triggers = 1;
  result.observed_triggers = exit_code == 0 ? 1 : 0;
  // The triggers and trigger_output share the same single trigger at 0.5 s.
  if (exit_code == 0) result.triggers = result.trigger_output = {{0.5, 0.9f, "Triggered"}};
  if (exit_code == 2) result.error = "WAV open failed";
  return result;
}

// A JUnit file as the tool writes one for `cases` (each a whole <testcase> element) with `counts`
// (tests, failures, errors, skipped) on both elements.
std::string junitText(const std::string& counts, const std::string& cases) {
  // `counts` goes on both elements unchanged, so it must begin with a space, as every caller's
  // string does.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites" + counts +
         ">\n  <testsuite name=\"corpus\"" + counts + ">\n" + cases +
         "  </testsuite>\n</testsuites>\n";
}

// Two shards' reports of each kind, joined as the fuzzer cuts its input: at NUL bytes.
Seeds mergeSeeds() {
  const std::vector<tv::ReplayResult> first = {replayed("corpus/a.wav", 0),
                                               replayed("corpus/c.wav", 2)};
  const std::vector<tv::ReplayResult> second = {replayed("corpus/b.wav", 1)};
  // Each result passes through countResult, so the summary totals agree with the results listed.
  const auto json_report = [](const std::vector<tv::ReplayResult>& results) {
    tv::ReplaySummary summary;
    for (const tv::ReplayResult& r : results) {
      summary.results.push_back(r);
      tv::countResult(summary, r);
    }
    return tv::corpusReportJson(tv::ReplayConfig{}, summary).dump(2);
  };
  tv::EvalReport shard_one = fullEvalReport();
  tv::EvalReport shard_two = shard_one;
  // Shard one keeps the first file, and shard two keeps the other two. Together they are parts 1
  // and 2 of 2.
  shard_one.files.resize(1);
  shard_two.files.erase(shard_two.files.begin());
  shard_one.shard = tv::ShardPart{1, 2};
  shard_two.shard = tv::ShardPart{2, 2};
  // A one-character string that holds NUL. A "\0" literal used as a C string would add nothing
  // when concatenated.
  const std::string nul(1, '\0');
  const std::string junit_first =
      junitText(R"( tests="2" failures="0" errors="1" skipped="0")",
                "    <testcase classname=\"tv-replay\" name=\"corpus/a.wav\">\n"
                "      <properties>\n"
                "        <property name=\"audio_s\" value=\"2\"/>\n"
                "        <property name=\"hits\" value=\"1\"/>\n"
                "        <property name=\"misses\" value=\"0\"/>\n"
                "        <property name=\"false_accepts\" value=\"1\"/>\n"
                "        <property name=\"repeats\" value=\"1\"/>\n"
                "        <property name=\"latencies_s\" value=\"0.25\"/>\n"
                "      </properties>\n    </testcase>\n"
                "    <testcase classname=\"tv-replay\" name=\"corpus/c.wav\">\n"
                "      <error type=\"load\" message=\"WAV open failed\"/>\n    </testcase>\n");
  const std::string junit_second =
      junitText(R"( tests="1" failures="1" errors="0" skipped="0")",
                "    <testcase classname=\"tv-replay\" name=\"corpus/b.wav\">\n"
                "      <failure type=\"expectation\" message=\"observed 0\">triggers at</failure>\n"
                "    </testcase>\n");
  // A count attribute inside the suite's properties block, which once crashed the merge.
  const std::string junit_count_in_properties =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<testsuites tests=\"1\" failures=\"0\" errors=\"0\" skipped=\"0\">\n"
      "    <properties>\n      <property name=\"note\" value=\"x\" tests=\"1\"/>\n"
      "    </properties>\n"
      "  <testsuite name=\"corpus\" tests=\"1\" failures=\"0\" errors=\"0\" skipped=\"0\">\n"
      "    <testcase classname=\"tv-replay\" name=\"corpus/a.wav\"/>\n  </testsuite>\n"
      "</testsuites>\n";
  return textSeeds({
      {"junit_count_in_properties",
       junit_count_in_properties + nul +
           std::regex_replace(junit_count_in_properties, std::regex("a\\.wav"), "b.wav")},
      {"json_reports", json_report(first) + nul + json_report(second)},
      {"junit", junit_first + nul + junit_second},
      {"eval_reports", tv::evalReportJson(shard_one) + nul + tv::evalReportJson(shard_two)},
      {"one_junit", junit_first},
  });
}

// Answers to two files of five whole blocks and a short one, then of one block: the hello's, a
// confidence per block, the file end's; and answers cut short, out of step or of another version.
Seeds detectorAnswerSeeds() {
  Bytes hello;
  putText(hello, tv::detail::kHelloMagic);
  putLE32(hello, tv::detail::kProtocolVersion);
  Bytes confidence;
  putLE32(confidence, 0x3F000000u);  // 0.5f
  Bytes end;
  putText(end, tv::detail::kFileEndAnswer);
  std::vector<Bytes> parts = {hello};
  // Six confidences: the five whole blocks and the short one of the first file, which the detector
  // answers fuzzer sends as 4 * 5 + 2 samples at four frames a block.
  for (int i = 0; i < 6; ++i) parts.push_back(confidence);
  parts.push_back(end);
  // Then the second file's single block and its end.
  parts.push_back(confidence);
  parts.push_back(end);
  const Bytes whole = joinBytes(parts);
  Bytes version2;
  putText(version2, tv::detail::kHelloMagic);
  putLE32(version2, 2);
  // Text lines fall between the hello and the first confidence, so the answers are out of step.
  Bytes with_lines = joinBytes({hello, Bytes{'\n', 'x', '\n'}, confidence});
  // The cut at 13 bytes falls inside the first answers after the hello.
  return {{"whole", whole},       {"cut", truncated(whole, 13)}, {"hello_only", hello},
          {"version2", version2}, {"lines", with_lines},         {"empty", {}}};
}

// The directory is removed first, so seeds from an earlier run never remain. A write that fails
// stops the program with exit code 1.
void writeSeeds(const fs::path& dir, const Seeds& seeds) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const auto& [name, bytes] : seeds) {
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out.good()) {
      std::cerr << "make_seeds: cannot write " << (dir / name) << "\n";
      std::exit(1);
    }
  }
}

}  // namespace

#ifdef TV_HAVE_SNDFILE
// One short file per compressed format (and a copy cut in half), written with libsndfile: the
// audio fuzzer's seeds beside the WAV ones.
Seeds compressedSeeds(const fs::path& scratch) {
  struct Format {
    const char* name;
    int format;
    int channels;
  };
  const Format formats[] = {
      {"flac_pcm16_stereo", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2},
      {"flac_pcm24_mono", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1},
      {"ogg_vorbis_mono", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1},
      {"ogg_opus_stereo", SF_FORMAT_OGG | SF_FORMAT_OPUS, 2},
      {"mp3_mono", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1},
  };
  // 3200 values give 1600 stereo frames or 3200 mono frames at 16 kHz.
  std::vector<short> values(static_cast<std::size_t>(2 * 1600));
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The values vary from sample to sample but are the same on every run, so the seeds can be
    // reproduced.
    values[i] = static_cast<short>((i * 2654435761u) >> 20);
  }
  Seeds seeds;
  for (const Format& f : formats) {
    SF_INFO info{};
    info.samplerate = 16000;
    info.channels = f.channels;
    info.format = f.format;
    SNDFILE* file = sf_open(scratch.c_str(), SFM_WRITE, &info);
    // A format that this libsndfile build cannot write is skipped, so the set of seeds depends on
    // the build.
    if (file == nullptr) continue;
    // The frame count is the number of values divided by the channel count.
    sf_writef_short(file, values.data(), static_cast<sf_count_t>(values.size()) / f.channels);
    sf_close(file);
    // Every format goes through the same scratch path: it is written, read back whole, and then
    // overwritten by the next format.
    std::ifstream in(scratch, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    seeds.push_back({f.name, bytes});
    seeds.push_back({std::string(f.name) + "_half", truncated(bytes, bytes.size() / 2)});
  }
  fs::remove(scratch);
  return seeds;
}
#endif

int main(int argc, char** argv) {
  // Without exactly one argument the program prints its usage and exits with 2.
  if (argc != 2) {
    std::cerr << "usage: make_seeds OUT_DIR\n";
    return 2;
  }
  const fs::path out = argv[1];
  // The same audio seeds go to the loader and wav_header fuzzers.
  const Seeds audio = audioSeeds();
  writeSeeds(out / "loader", audio);
  writeSeeds(out / "wav_header", audio);
  writeSeeds(out / "manifest", manifestSeeds());
  Seeds every_format = audio;
#ifdef TV_HAVE_SNDFILE
  // The output directory must exist before libsndfile can create the scratch file inside it.
  fs::create_directories(out);
  for (auto& seed : compressedSeeds(out / "scratch.bin")) every_format.push_back(std::move(seed));
#endif
  writeSeeds(out / "audio", every_format);
  writeSeeds(out / "stream_loader", every_format);
  Seeds sniffed = audio;
  // A Wave64 chunk whose size, rounded up to 8, wraps to 0.
  sniffed.push_back({"w64_size_wraps",
                     wave64(joinBytes({wave64Chunk("fmt ", fmtBody(1, 1, 16000, 16)),
                                       wave64Chunk("junk", Bytes(16, 0), ~std::uint64_t{6})}))});
  writeSeeds(out / "format_sniff", sniffed);
  writeSeeds(out / "events_table", eventsTableSeeds());
  writeSeeds(out / "eval_report", evalReportSeeds());
  writeSeeds(out / "merge", mergeSeeds());
  writeSeeds(out / "detector_answers", detectorAnswerSeeds());
  return 0;
}
