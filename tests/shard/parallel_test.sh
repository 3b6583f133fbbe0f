#!/usr/bin/env bash
# GNU parallel runs a corpus as 4 shards (--shard auto/4 reads PARALLEL_SEQ); tv-replay merge must
# give byte for byte the JSON report and JUnit file of one run over the whole corpus. Then the same
# for more shards than files, where some shards are empty.
#
# usage: parallel_test.sh TV_REPLAY
set -euo pipefail
tv=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Runs the whole corpus DIR once, then N shards with parallel, merges, and compares.
check_split() {
  local dir=$1 shards=$2 status=0
  "$tv" run "$dir" --manifest "$dir/manifest.json" -q --report whole.json --junit whole.xml ||
    status=$?
  rm -rf shards && mkdir shards
  parallel --will-cite --halt never --joblog joblog -j 4 \
    "$tv" run "$dir" --manifest "$dir/manifest.json" -q --shard "auto/$shards" \
    --report shards/{}.json --junit shards/{}.xml ::: $(seq "$shards") || true
  # Every shard ran, and together they end as the whole run did (the worst status wins).
  local worst
  worst=$(awk 'NR > 1 && $7 > worst { worst = $7 } END { print worst + 0 }' joblog)
  [ "$(awk 'NR > 1' joblog | wc -l)" -eq "$shards" ] || { echo "not every shard ran"; exit 1; }
  [ "$worst" -eq "$status" ] || { echo "shards ended with $worst, the whole run with $status"; exit 1; }
  "$tv" merge merged.json shards/*.json
  "$tv" merge merged.xml shards/*.xml
  cmp whole.json merged.json
  cmp whole.xml merged.xml
  echo "$shards shards of $dir: merged reports equal the whole run's (status $status)"
}

python3 "$here/make_corpus.py" corpus 40
check_split corpus 4

# Three files in six shards: three shards replay nothing and still write their (empty) reports.
python3 "$here/make_corpus.py" small 3
rm small/alarm/broken.wav
check_split small 6
[ "$(grep -c '"wav"' shards/6.json || true)" -eq 0 ] || { echo "shard 6 is not empty"; exit 1; }
