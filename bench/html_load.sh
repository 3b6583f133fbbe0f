#!/usr/bin/env bash
# The HTML report of a synthetic corpus: its size, and the wall time headless Chromium takes to
# load it and run its script (--dump-dom), median of 3, beside the same for a nearly empty page
# (the browser's own start-up). Usage: bench/html_load.sh BUILD_DIR [FILES]
set -euo pipefail

build=${1:?usage: bench/html_load.sh BUILD_DIR [FILES]}
files=${2:-10000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/bench/html_page_driver" "$files" "$work/report.html"
echo '<!DOCTYPE html><title>empty</title><p>empty' > "$work/empty.html"

# Wall seconds of one headless load of $1, with a fresh profile; fails unless the page's script
# marked the document (the empty page has none to run).
load_seconds() {
  local profile start end
  profile=$(mktemp -d "$work/profile.XXXXXX")
  start=$(date +%s.%N)
  chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$profile" --dump-dom "file://$1" > "$work/dom" 2> /dev/null
  end=$(date +%s.%N)
  if [[ $1 == *report.html ]] && ! grep -q 'data-script="ran"' "$work/dom"; then
    echo "the page's script did not run" >&2
    exit 1
  fi
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f\n", b - a }'
}

median_of_3() {
  printf '%s\n' "$(load_seconds "$1")" "$(load_seconds "$1")" "$(load_seconds "$1")" |
    sort -n | sed -n 2p
}

echo "page: $(stat -c %s "$work/report.html") bytes"
echo "load, median of 3: report $(median_of_3 "$work/report.html") s," \
     "empty page $(median_of_3 "$work/empty.html") s"
