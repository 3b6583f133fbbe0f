/*
 * Turns the seam checks of files replayed as segments into console lines and into a run's exit
 * status: seamLines formats one record, and seamStatus looks across all records.
 */
#include "cli/seams.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "cli/status.h"

namespace tv::cli {

std::string seamLines(const FileRecord& record, bool quiet) {
  if (record.seams.empty() || record.result.error) return {};
  std::ostringstream lines;
  const std::string path = record.result.wav.string();
  std::size_t differing = 0;
  for (const Seam& seam : record.seams) {
    if (seam.matches) continue;
    ++differing;
    // std::fixed and precision 3 stay set on the stream, so a seam at 12.5 s prints as t=12.500s;
    // the counts printed after it are integers and are unaffected.
    lines << "SEAM  " << path << "  t=" << std::fixed << std::setprecision(3) << seam.t_s
          << "s  differs: ending " << seam.ending << ", starting " << seam.starting << "\n";
  }
  if (!quiet) {
    lines << "SEAMS  " << path << "  checked=" << record.seams.size() << " differing=" << differing
          << "\n";
  }
  return lines.str();
}

int seamStatus(const std::vector<FileRecord>& records) {
  // Unlike seamLines, this does not skip records whose result carries an error.
  const bool differs = std::any_of(records.begin(), records.end(), [](const FileRecord& record) {
    return std::any_of(record.seams.begin(), record.seams.end(),
                       [](const Seam& seam) { return !seam.matches; });
  });
  return differs ? kExitExpectationMissed : kExitOk;
}

}  // namespace tv::cli
