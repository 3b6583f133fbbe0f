// The manifest of a mix, in the shape `run --manifest` reads: every file's events and tags, the
// match window, and the settings that made the set under "mix".
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "mix/plan.h"
#include "mix/render.h"
#include "mix/settings.h"
#include "mix/sources.h"

namespace tv {

// The manifest entry of `file` as mixed at `level`: "wav", "events" (start and end in seconds, the
// clip's label, its source "clip" and room response "rir") and "tags", all strings as run reads
// them: "snr" as written, "background", "background_offset_s", "clips" and "rirs" (the events'
// sources joined by commas, in event order) and "clip_fix_db" (only when the file was scaled).
nlohmann::json mixEntry(const MixInputs& inputs, const MixFilePlan& file, const SnrLevel& level,
                        const MixedFile& mixed);

// The whole manifest: "mix" (seed, rule, gaps and the rest of the settings, the tool version),
// "match" (the window run scores with) and `entries` as "files".
nlohmann::json mixManifest(const MixSettings& settings, nlohmann::json entries);

}  // namespace tv
