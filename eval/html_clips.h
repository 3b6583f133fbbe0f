// The clips a page plays: embedded as small WAV files within a byte budget (played through the
// Web Audio API, so the page's Content-Security-Policy stays `default-src 'none'`), or linked to
// the files `--export-clips` wrote. The parts of the page that show them: the spans and play
// controls on a timeline, the controls in a table row, the notice, the data and the script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "eval/clips.h"

namespace tv {

// The bytes of embedded clip data a page holds at most (before base64), and their format.
inline constexpr std::size_t kPageClipBudgetBytes = 2000000;
inline constexpr std::uint32_t kPageClipRate = 8000;

struct PageClip {
  ClipSpan span;
  std::string href;               // linked: the clip's file relative to the page, URL-encoded
  std::vector<std::uint8_t> wav;  // embedded: a 16-bit mono PCM WAV file at kPageClipRate
};

struct PageClips {
  std::vector<PageClip> clips;
  bool linked = false;  // the clips are linked files, not embedded data
  std::size_t budget_bytes = kPageClipBudgetBytes;
  std::size_t left_out = 0;  // clips the page has no control for (beyond the budget, unreadable)
};

// `path` as a relative URL: every byte outside A-Za-z0-9 and "-._~/" percent-encoded.
std::string urlPath(const std::string& path);

// The clips of the file with `key`, as indices into `clips.clips`.
std::vector<std::size_t> clipsOfFile(const PageClips& clips, const std::string& key);

// The spans of `indices` as bands from `top` to `bottom` and a play control above each, on a
// timeline whose x coordinate of a time is `x`.
std::string clipTimelineMarks(const PageClips& clips, const std::vector<std::size_t>& indices,
                              const std::function<double(double)>& x, double top, double bottom);

// One play control per clip of `indices`, for a table row.
std::string clipRowControls(const PageClips& clips, const std::vector<std::size_t>& indices);

// What the page says about its clips: how many, embedded or linked, and the budget.
std::string clipNotice(const PageClips& clips);

// The embedded clips' data (nothing for linked clips) and the script that decodes and plays them;
// the script marks the document with data-clips="DECODED/EMBEDDED" and
// data-clip-controls="PLAYABLE/CONTROLS" before the page's own ready mark.
std::string clipDataAndScript(const PageClips& clips);

// The style of the clip marks and controls.
extern const char* const kClipStyle;

}  // namespace tv
