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

# As a user meets the errors: the exit status, and a message naming the variable or file.
expect_status() {
  local want=$1 text=$2 got=0
  shift 2
  env -u SLURM_ARRAY_TASK_ID -u PARALLEL_SEQ -u JOB_COMPLETION_INDEX "$@" 2>err || got=$?
  [ "$got" -eq "$want" ] && grep -qF -- "$text" err ||
    { echo "$* ended with $got, want $want and '$text':"; cat err; exit 1; }
}
expect_status 64 "SLURM_ARRAY_TASK_ID is not set" "$tv" run small --shard auto
expect_status 64 "neither JOB_COMPLETION_INDEX nor PARALLEL_SEQ" "$tv" run small --shard auto/2
expect_status 64 "--shard needs a corpus directory" "$tv" run small/alarm/clip_0000.wav --shard 1/2
expect_status 64 "is a JSON report but" "$tv" merge m.json shards/1.json shards/1.xml
expect_status 64 "a shard's report is missing" "$tv" merge --shards 6 m.json shards/[1-5].json
expect_status 66 "no such file or directory: nowhere.json" "$tv" merge m.json shards/1.json nowhere.json
expect_status 66 "neither a JSON report nor JUnit" "$tv" merge m.json small/alarm/clip_0000.wav
expect_status 74 "cannot write OUT whole.json/m.json" "$tv" merge whole.json/m.json shards/*.json
echo "errors: statuses and messages as documented"
