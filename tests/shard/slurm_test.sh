#!/usr/bin/env bash
# Starts a private single-node Slurm cluster (munged, slurmctld, slurmd in a scratch directory, on
# free ports), runs the Slurm recipe of docs/scaling.md (job array of four shards, then the merge
# job) on a generated corpus, and checks that the merged JSON report and JUnit file equal one whole
# run byte for byte. Every daemon is stopped by its pid on the way out, whatever happened. When the
# daemons cannot start within 60 s, the test is skipped (exit 77) with the reason.
#
# usage: slurm_test.sh TV_REPLAY RECIPE_PAGE
set -euo pipefail
tv=$(realpath "$1")
recipes=$(realpath "$2")
here=$(dirname "$(realpath "$0")")
skip() { echo "SKIP: $*"; exit 77; }

for tool in munged slurmctld slurmd sbatch sinfo scancel; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (Debian packages slurm-wlm, munge)"
done
[ "$(id -u)" -eq 0 ] || skip "the daemons need root"
[ -r /etc/munge/munge.key ] || skip "no munge key in /etc/munge"

scratch=$(mktemp -d)
export SLURM_CONF=$scratch/slurm.conf

pid_of() { [ -s "$1" ] && cat "$1" || true; }
stop_cluster() {
  scancel --quiet --user=root 2>/dev/null || true
  local pids="" pid
  for pid in $(pid_of "$scratch/slurmd.pid") $(pid_of "$scratch/slurmctld.pid") \
             $(pid_of "$scratch/munge/munged.pid"); do
    kill "$pid" 2>/dev/null && pids+=" $pid"
  done
  for _ in $(seq 100); do
    local alive=""
    for pid in $pids; do kill -0 "$pid" 2>/dev/null && alive+=" $pid"; done
    [ -z "$alive" ] && break
    sleep 0.1
  done
  for pid in $pids; do kill -9 "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap stop_cluster EXIT

# Two ports nothing listens on, so that the cluster never meets another one on this machine.
read -r ctld_port slurmd_port < <(python3 -c '
import socket
socks = [socket.socket() for _ in range(2)]
for s in socks: s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in socks))')

host=$(hostname -s)
mkdir -p "$scratch/munge" "$scratch/d" "$scratch/ctld"
chown munge:munge "$scratch/munge"
chmod 0755 "$scratch" "$scratch/munge"
runuser -u munge -- munged --socket="$scratch/munge/socket" --pid-file="$scratch/munge/munged.pid" \
  --log-file="$scratch/munge/munged.log" --seed-file="$scratch/munge/seed" ||
  skip "munged did not start: $(tail -n 3 "$scratch/munge/munged.log" 2>/dev/null)"

cat >"$SLURM_CONF" <<CONF
ClusterName=local
SlurmctldHost=$host
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
AuthType=auth/munge
AuthInfo=socket=$scratch/munge/socket
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
SlurmctldPidFile=$scratch/slurmctld.pid
SlurmdPidFile=$scratch/slurmd.pid
SlurmdSpoolDir=$scratch/d
StateSaveLocation=$scratch/ctld
SlurmctldLogFile=$scratch/ctld.log
SlurmdLogFile=$scratch/d.log
SlurmUser=root
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
ReturnToService=2
NodeName=$host CPUs=$(nproc) State=UNKNOWN
PartitionName=debug Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
slurmctld -f "$SLURM_CONF" || skip "slurmctld did not start: $(tail -n 3 "$scratch/ctld.log" 2>/dev/null)"
slurmd -f "$SLURM_CONF" || skip "slurmd did not start: $(tail -n 3 "$scratch/d.log" 2>/dev/null)"

ready=""
for _ in $(seq 120); do
  if [ "$(sinfo -h -o %t 2>/dev/null)" = "idle" ]; then ready=yes; break; fi
  sleep 0.5
done
[ -n "$ready" ] || skip "the node was not idle within 60 s: $(sinfo 2>&1 | tail -n 1);" \
  "$(tail -n 3 "$scratch/ctld.log" "$scratch/d.log" 2>/dev/null)"
echo "single-node cluster up: $(sinfo -h -o '%P %a %t %N')"

# The recipe, file by file, exactly as the page shows it (after its <!-- slurm: NAME --> line).
work=$scratch/work
mkdir -p "$work"
for name in shards.sh merge.sh submit.sh; do
  awk -v marker="<!-- slurm: $name -->" '
    $0 == marker { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$recipes" >"$work/$name"
  [ -s "$work/$name" ] || { echo "$recipes has no Slurm recipe file $name"; exit 1; }
done

cd "$work"
python3 "$here/make_corpus.py" corpus 40
status=0
"$tv" run corpus --manifest corpus/manifest.json -q --report whole.json --junit whole.xml ||
  status=$?
PATH=$(dirname "$tv"):$PATH bash submit.sh
for k in 1 2 3 4; do [ -s "reports/shard-$k.json" ] || { echo "shard $k wrote no report"; exit 1; }; done
cmp whole.json report.json
cmp whole.xml junit.xml
echo "Slurm job array of 4 shards and merge job: merged reports equal the whole run's (status $status)"
