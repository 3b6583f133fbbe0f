#!/usr/bin/env bash
# The HTML page's time budget, told apart from waiting for a core: the page of a synthetic corpus
# of FILES files (default 10000) without clips, with clips (CLIPS=1 embeds them up to the page's
# budget), and with clips and five 10-hour files whose 100 close-ups are drawn (LONG=1), loaded in headless Chromium RUNS times each (default 5, fresh profiles), and an
# empty page. Each load reports (bench/html_cdp.py, over the DevTools protocol):
#   ready        the page's own data-ready-ms mark: parsed, scripts run, laid out (wall ms),
#   parse        wall ms until the parser reached the page's scripts (they stand at the end of the
#                body) and scripts, wall ms the page's own scripts ran: from marks the benchmark
#                adds around them in a copy of the page (the page itself is measured as written),
#   thread-cpu   CPU ms of the renderer's main thread until the load event: the page's own work,
#   renderer-cpu CPU ms of the whole renderer process, and tasks, layout, style: the main
#                thread's time in tasks, layout and style (thread time),
#   wall-s       the whole browser run, start-up and exit included.
# A ready mark well above thread-cpu is time spent waiting for a core on the shared machine.
# Medians of the runs, with the load average before and after. With BEFORE=OTHER_BUILD_DIR the
# pages of that build are measured too, interleaved with this build's, for a before/after
# comparison.
# Usage: bench/html_budget.sh BUILD_DIR [FILES] [RUNS]
set -euo pipefail

here=$(realpath "$(dirname "${BASH_SOURCE[0]}")")
source "$here/measure.sh"

build=$(realpath "${1:?usage: bench/html_budget.sh BUILD_DIR [FILES] [RUNS]}")
files=${2:-10000}
runs=${3:-5}
before=${BEFORE:+$(realpath "$BEFORE")}
bench_start

# Writes a copy of page $1 to $2 with a mark before and after each of its scripts and, at the end
# of the body, a script leaving "parse scripts" (ms) on the document element as data-bench.
instrument() {
  /usr/bin/python3 - "$1" "$2" <<'EOF'
import sys
page = open(sys.argv[1], encoding="utf-8").read()
parts = page.split("<script>")
out = parts[0]
for i, part in enumerate(parts[1:]):
    body, rest = part.split("</script>", 1)
    out += ('<script>performance.mark("a%d")</script><script>' % i + body +
            '</script><script>performance.mark("b%d")</script>' % i + rest)
count = len(parts) - 1
probe = ("<script>(function () { var p = performance, s = 0, i;"
         " for (i = 0; i < %d; ++i) s += p.getEntriesByName('b' + i)[0].startTime -"
         " p.getEntriesByName('a' + i)[0].startTime;"
         " document.documentElement.setAttribute('data-bench',"
         " p.getEntriesByName('a0')[0].startTime.toFixed(0) + ' ' + s.toFixed(0)); })();"
         "</script></body>" % count)
i = out.rfind("</body>")
open(sys.argv[2], "w", encoding="utf-8").write(out[:i] + probe + out[i + 7:])
EOF
}

# Loads $1 once in headless Chromium over the DevTools protocol (bench/html_cdp.py) and prints
# its line (READY PARSE SCRIPTS THREAD PROCESS TASK LAYOUT STYLE, ms) and the browser's wall s.
load_once() {
  local start line
  start=$EPOCHREALTIME
  line=$(/usr/bin/python3 "$here/html_cdp.py" "$1")
  [[ $1 != *.measured.html || $line != -* ]] || { echo "the page's script did not run: $1" >&2; exit 1; }
  awk -v l="$line" -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%s %.2f\n", l, b - a }'
}

# Writes the pages of build $1 (its bench/html_page_driver) as $2.{plain,clips,long}.html and
# their measured copies.
pages_of() {
  local driver=$1/bench/html_page_driver name=$2
  "$driver" "$files" "$name.plain.html" > /dev/null
  CLIPS=1 "$driver" "$files" "$name.clips.html" > /dev/null
  LONG=1 CLIPS=1 "$driver" "$files" "$name.long.html" > /dev/null
  for kind in plain clips long; do
    echo "page $name.$kind: $(stat -c %s "$name.$kind.html") bytes"
    instrument "$name.$kind.html" "$name.$kind.measured.html"
  done
}

names=(after)
pages_of "$build" after
if [[ -n $before ]]; then
  names=(before after)
  pages_of "$before" before
  for kind in plain clips long; do
    if cmp -s "before.$kind.html" "after.$kind.html"; then
      echo "pages $kind: byte-identical before and after"
    fi
  done
fi
echo '<!DOCTYPE html><title>empty</title><p>empty' > empty.html

# Interleaved: each run loads every page once, so a busy spell weighs on all of them alike.
for ((run = 0; run < runs; ++run)); do
  for name in "${names[@]}"; do
    for kind in plain clips long; do
      load_once "$PWD/$name.$kind.measured.html" >> "$name.$kind.times"
    done
  done
  load_once "$PWD/empty.html" >> empty.times
done

# The median of field $1 of file $2 ("-" when it has none).
median_of() { cut -d' ' -f"$1" "$2" | grep -v '^-$' | median | sed 's/^$/-/'; }
columns="ready parse scripts thread-cpu renderer-cpu tasks layout style wall-s"
echo "medians of $runs loads ($columns; ms but wall-s):"
for name in "${names[@]}" empty; do
  for kind in plain clips long; do
    [[ $name == empty && $kind != plain ]] && continue
    file="$name.$kind.times"
    [[ $name == empty ]] && file=empty.times kind=page
    printf '  %-13s' "$name $kind:"
    for field in 1 2 3 4 5 6 7 8 9; do printf ' %s' "$(median_of $field "$file")"; done
    echo
  done
done
for name in "${names[@]}"; do
  for kind in plain clips long; do echo "  runs $name $kind: $(tr '\n' ';' < "$name.$kind.times")"; done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
