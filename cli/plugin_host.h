// --isolate: a plug-in run in a host process of its own, tv-replay itself started again with a
// hidden command, which loads the plug-in and answers the process detector protocol
// (detectors/detector_host.h). The run replays through it as through any detector process, so the
// plug-in's crash, exit, exception or hang (--detector-timeout) fails one file, not the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/options.h"
#include "detectors/description.h"

namespace tv::cli {

// The hidden command's word:
// `tv-replay __plugin-host serve|probe carry|reset RATE PLUGIN ARGS`.
inline constexpr const char* kPluginHostCommand = "__plugin-host";

// The command line of a host serving `detector`'s plug-in with its arguments: this program
// (/proc/self/exe, which still names it when its file was replaced since), resetting the detector
// at each file start unless `carry_state`, for a replay at `sample_rate` Hz (which a plug-in of the
// second ABI is told).
std::vector<std::string> pluginHostArgv(const DetectorDescription& detector, bool carry_state,
                                        std::uint32_t sample_rate);

// Starts a host once, before anything is replayed, to load the plug-in and create one detector for
// `sample_rate`;
// the host writes the refusal line itself, the very line an in-process load writes. Returns 0 when
// it can serve; kExitBadInput or kExitUsage as makeRunComponents does (kExitUsage too for a
// plug-in with its own state machine, which a host cannot run: the protocol carries confidences
// only); kExitBadInput, after a line, when the host died, or had not answered within
// --detector-timeout, while loading it.
int probeIsolatedPlugin(const DetectorDescription& detector, std::uint32_t sample_rate);

// The hidden command, for main: `argv` as main received it, argv[1] being kPluginHostCommand.
// Serves the protocol on stdin/stdout; returns 0 at the end of input, the refusal's status when the
// plug-in cannot be loaded or created, kExitIoOrLibraryError after a line on stderr for a protocol
// fault or an exception the plug-in threw.
int runPluginHost(int argc, char** argv);

}  // namespace tv::cli
