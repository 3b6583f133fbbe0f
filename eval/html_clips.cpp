/*
 * Renders the clips of a PageClips as HTML and SVG fragments, linking each control to clip number
 * i in `clips.clips`. When the clips are linked, each control is a link to the clip's `href` and
 * no script is emitted. When they are embedded, each control carries data-c="cN", and
 * clipDataAndScript writes a hidden element with id "cN" holding that clip's WAV bytes in base64.
 * The script decodes those bytes into an audio buffer keyed by the same id. The index is the only
 * link between a control and its data, so controls and data must be built from the same `clips`
 * value.
 */
#include "eval/html_clips.h"

#include <cmath>
#include <cstdio>

#include "eval/svg_number.h"

namespace tv {
namespace {

// Standard base64 with "=" padding, built one 3-byte group at a time; an empty vector gives an
// empty string.
std::string base64(const std::vector<std::uint8_t>& bytes) {
  static const char* const kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters per started group of three bytes: 4 bytes reserve (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    // The group's bytes are packed into 24 bits, with missing trailing bytes as zero, and its four
    // 6-bit digits are read from bits 18, 12, 6 and 0. With one byte left only two digits are real
    // and two "=" follow; with two left, three digits and one "=".
    const std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16 |
                                (left > 1 ? static_cast<std::uint32_t>(bytes[i + 1]) << 8 : 0u) |
                                (left > 2 ? bytes[i + 2] : 0u);
    out += kDigits[group >> 18];
    out += kDigits[(group >> 12) & 63u];
    out += left > 1 ? kDigits[(group >> 6) & 63u] : '=';
    out += left > 2 ? kDigits[group & 63u] : '=';
  }
  return out;
}

// Times for titles and labels, with four significant digits: 12.3456 gives "12.35" and 123456
// gives "1.235e+05".
std::string seconds(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.4g", value);
  return buffer;
}

// "false accept at 12.3 s": what a control plays, from numbers and fixed words only.
std::string clipTitle(const ClipSpan& span) {
  const char* what = span.kind == ClipKind::false_accept ? "false accept"
                     : span.kind == ClipKind::miss       ? "miss"
                                                         : "hit";
  // The title is built only from fixed words and numbers, so callers put it into attributes and
  // SVG titles without escaping.
  return std::string(what) + " at " + seconds(span.time_s) + " s (clip " + seconds(span.start_s) +
         "\xE2\x80\x93" + seconds(span.end_s) + " s)";
}

// The attributes that make an element a control of clip `index`: a link, or a hook for the
// script.
std::string controlTarget(const PageClips& clips, std::size_t index) {
  // Linked clips get an href only, because the whole control is wrapped in an anchor. Embedded
  // clips get the id "c" + index, which matches the id of the data element clipDataAndScript
  // writes for the same index.
  return clips.linked ? "href=\"" + clips.clips[index].href + "\""
                      : "data-c=\"c" + std::to_string(index) + "\"";
}

// Reads every child of #clip-data and accepts only a WAV with a 44-byte header, PCM format, one
// channel and 16 bits. It turns the little-endian signed samples into floats in [-1, 1) and copies
// them into an AudioBuffer made by an OfflineAudioContext used only to create buffers. The
// AudioContext that plays is created on the first click, and each click stops the clip still
// playing. A control whose clip did not decode gets the "no-clip" class and no handler.
constexpr const char* kClipScript = R"(
(function () {
  "use strict";
  var store = document.getElementById("clip-data");
  var items = store ? store.children : [];
  var buffers = Object.create(null);
  var maker = null;
  try { maker = new OfflineAudioContext(1, 1, 8000); } catch (e) { maker = null; }
  // The samples of a 16-bit mono PCM WAV file in base64, or null.
  function pcmOf(text) {
    var raw;
    try { raw = atob(text || ""); } catch (e) { return null; }
    function u16(i) { return raw.charCodeAt(i) | raw.charCodeAt(i + 1) << 8; }
    function u32(i) { return (u16(i) | u16(i + 2) << 16) >>> 0; }
    if (raw.length < 46 || raw.slice(0, 4) !== "RIFF" || raw.slice(8, 16) !== "WAVEfmt " ||
        raw.slice(36, 40) !== "data" || u16(20) !== 1 || u16(22) !== 1 || u16(34) !== 16) {
      return null;
    }
    var count = Math.floor(u32(40) / 2);
    if (count < 1 || 44 + count * 2 > raw.length) return null;
    var samples = new Float32Array(count);
    for (var i = 0; i < count; ++i) {
      var v = u16(44 + 2 * i);
      samples[i] = (v >= 32768 ? v - 65536 : v) / 32768;
    }
    return { rate: u32(24), samples: samples };
  }
  var decoded = 0;
  Array.prototype.forEach.call(items, function (item) {
    var pcm = pcmOf(item.getAttribute("data-wav"));
    if (!pcm || !maker) return;
    try {
      var buffer = maker.createBuffer(1, pcm.samples.length, pcm.rate);
      buffer.copyToChannel(pcm.samples, 0);
      buffers[item.id] = buffer;
      ++decoded;
    } catch (e) { /* counted as not decoded */ }
  });
  var context = null;
  var playing = null;
  function play(id) {
    if (!context) context = new AudioContext();
    if (playing) { try { playing.stop(); } catch (e) { /* already ended */ } }
    playing = context.createBufferSource();
    playing.buffer = buffers[id];
    playing.connect(context.destination);
    context.resume();
    playing.start();
  }
  var controls = document.querySelectorAll("[data-c]");
  var playable = 0;
  Array.prototype.forEach.call(controls, function (control) {
    var id = control.getAttribute("data-c");
    if (!buffers[id]) { control.classList.add("no-clip"); return; }
    ++playable;
    control.addEventListener("click", function (event) {
      event.stopPropagation();
      event.preventDefault();
      play(id);
    });
  });
  document.documentElement.setAttribute("data-clips", decoded + "/" + items.length);
  document.documentElement.setAttribute("data-clip-controls", playable + "/" + controls.length);
})();
)";

}  // namespace

const char* const kClipStyle = R"(
.clipspan{fill:#8250df;opacity:.14}.play{cursor:pointer}.play circle{fill:#8250df}
.play path{fill:#fff}.no-clip{opacity:.3}
button.play,a.play{font:inherit;font-size:12px;margin:0 4px 0 0;padding:0 4px;color:#8250df;
  background:#fff;border:1px solid #8250df;border-radius:4px;text-decoration:none}
)";

// Encodes byte by byte, so a multi-byte UTF-8 character becomes one escape per byte: "a b" gives
// "a%20b". The cast to unsigned char makes bytes above 127 print as two hex digits, which fit the
// four-byte buffer with its terminator.
std::string urlPath(const std::string& path) {
  std::string out;
  for (const char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += c;
    } else {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(c));
      out += escape;
    }
  }
  return out;
}

// A linear scan in clip order; a key with no clips gives an empty vector.
std::vector<std::size_t> clipsOfFile(const PageClips& clips, const std::string& key) {
  std::vector<std::size_t> indices;
  for (std::size_t i = 0; i < clips.clips.size(); ++i) {
    if (clips.clips[i].span.key == key) indices.push_back(i);
  }
  return indices;
}

std::string clipTimelineMarks(const PageClips& clips, const std::vector<std::size_t>& indices,
                              const std::function<double(double)>& x, double top, double bottom) {
  // Every band is drawn before any control, so by SVG paint order no band covers a play button. A
  // band is at least 1 unit wide so that a zero-length clip still shows.
  std::string svg = "<g class=\"clips\">";
  for (const std::size_t i : indices) {
    const ClipSpan& span = clips.clips[i].span;
    const double from = x(span.start_s);
    svg += "<rect class=\"clipspan\" x=\"" + svgNumber(from) + "\" y=\"" + svgNumber(top) +
           "\" width=\"" + svgNumber(std::max(x(span.end_s) - from, 1.0)) + "\" height=\"" +
           svgNumber(bottom - top) + "\"/>";
  }
  // Each control is a circle of radius 7, centred 8 units below `top` at the clip's trigger time,
  // with a triangle inside. A linked control is wrapped in an anchor instead of carrying data-c.
  for (const std::size_t i : indices) {
    const ClipSpan& span = clips.clips[i].span;
    const double cx = x(span.time_s);
    const std::string control =
        "<g class=\"play\" role=\"button\"" + (clips.linked ? "" : " " + controlTarget(clips, i)) +
        "><title>play " + clipTitle(span) + "</title><circle cx=\"" + svgNumber(cx) + "\" cy=\"" +
        svgNumber(top + 8) + "\" r=\"7\"/><path d=\"M" + svgNumber(cx - 2.5) + " " +
        svgNumber(top + 4) + "l6 4-6 4z\"/></g>";
    svg += clips.linked ? "<a " + controlTarget(clips, i) + ">" + control + "</a>" : control;
  }
  return svg + "</g>";
}

// Linked clips become anchors and embedded ones buttons, both with the class "play" that
// kClipStyle styles.
std::string clipRowControls(const PageClips& clips, const std::vector<std::size_t>& indices) {
  std::string html;
  for (const std::size_t i : indices) {
    const ClipSpan& span = clips.clips[i].span;
    const std::string text =
        "\xE2\x96\xB6 " + std::string(clipKindName(span.kind)) + " " + seconds(span.time_s) + " s";
    const std::string title = "title=\"play " + clipTitle(span) + "\"";
    html += clips.linked
                ? "<a class=\"play\" " + controlTarget(clips, i) + " " + title + ">" + text + "</a>"
                : "<button type=\"button\" class=\"play\" " + controlTarget(clips, i) + " " +
                      title + ">" + text + "</button>";
  }
  return html;
}

std::string clipNotice(const PageClips& clips) {
  std::string text =
      "<p class=\"note\" id=\"clip-note\">Clips: " + std::to_string(clips.clips.size()) +
      " false accepts and misses ";
  if (clips.linked) {
    text += "linked to the WAV files --export-clips wrote (the page plays none itself)";
  } else {
    // The count is of raw WAV bytes, before base64 enlarges them by about a third, which is what
    // budget_bytes measures.
    std::size_t bytes = 0;
    for (const PageClip& clip : clips.clips) bytes += clip.wav.size();
    text += "embedded as 8 kHz 16-bit mono WAV data, " + std::to_string(bytes) +
            " bytes of at most " + std::to_string(clips.budget_bytes) +
            ", played through the Web Audio API (the button plays, the band marks the clip)";
  }
  if (clips.left_out > 0) {
    text += "; " + std::to_string(clips.left_out) +
            " more have no control here (beyond the budget or unreadable): --export-clips writes "
            "them all";
  }
  return text + ".</p>";
}

std::string clipDataAndScript(const PageClips& clips) {
  std::string html;
  // Linked clips need neither data nor script, because their controls are ordinary links; for them
  // the result is an empty string.
  if (!clips.linked) {
    html += "<div id=\"clip-data\" hidden>";
    for (std::size_t i = 0; i < clips.clips.size(); ++i) {
      html += "<i id=\"c" + std::to_string(i) + "\" data-wav=\"" + base64(clips.clips[i].wav) +
              "\"></i>";
    }
    html += "</div>\n<script>" + std::string(kClipScript) + "</script>";
  }
  return html;
}

}  // namespace tv
