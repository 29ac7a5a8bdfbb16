#!/usr/bin/env bash
# The Slurm recipe of docs/cluster.md on a real one-node Slurm cluster: munged,
# slurmctld and slurmd started here on loopback with a key, configuration,
# state, spool and logs of their own in a scratch directory; a job array of N
# shards and a merge job depending on it, submitted by the recipe's submit.sh;
# the merged tables compared byte for byte with an unsharded run. Every daemon
# is stopped by its process id on the way out, whatever happened.
#
# usage: slurm_test.sh SCAN INPUT [N [OPTIONS...]]
#   N shards (4 by default); OPTIONS go to every run of the scan but merge.
# Exit status 0 on success, 1 on failure, 77 (skipped) when the daemons cannot
# run here at all. HAPDIS_SLURM_TIMEOUT bounds the wait for the jobs (seconds).
set -euo pipefail
source "$(dirname "$0")/common.sh"

[ $# -ge 2 ] || { echo "usage: $0 SCAN INPUT [N [OPTIONS...]]" >&2; exit 2; }
n=${3:-4}
check_shard_count "$n"
jobs_timeout=${HAPDIS_SLURM_TIMEOUT:-300}

export PATH="$PATH:/usr/sbin:/sbin"   # where the daemons are installed
for tool in munged mungekey munge unmunge slurmctld slurmd sbatch squeue sinfo scontrol scancel; do
  command -v "$tool" >/dev/null 2>&1 ||
    skip "$tool is not installed: the Slurm test needs Debian's slurm-wlm and munge"
done
[ "$(id -u)" -eq 0 ] || skip "slurmd starts jobs as their users and runs only as root; this test runs as $(id -un)"

now() { date +%s.%N; }
seconds_since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

# wait_until SECONDS WHAT COMMAND...: poll COMMAND until it succeeds, while
# every daemon started so far still runs.
wait_until() {
  local limit=$1 what=$2 start pid
  shift 2
  start=$(date +%s)
  until "$@" >/dev/null 2>&1; do
    for pid in "${daemon_pids[@]}"; do
      kill -0 "$pid" 2>/dev/null || fail "$what: the daemon of process $pid has ended"
    done
    [ $(($(date +%s) - start)) -lt "$limit" ] || fail "$what: not within $limit s"
    sleep 0.2
  done
}

# free_port VAR: set VAR to a TCP port below the ephemeral range that no
# socket of the machine uses and that this test has not taken yet.
taken_ports=" "
free_port() {
  local used=" " local_address port tries
  while read -r _ local_address _; do
    [[ $local_address == *:* ]] && used+="$((16#${local_address##*:})) "
  done < <(cat /proc/net/tcp /proc/net/tcp6 2>/dev/null)
  for ((tries = 0; tries < 1000; tries++)); do
    port=$((20000 + RANDOM % 12000))
    if [[ $used != *" $port "* && $taken_ports != *" $port "* ]]; then
      taken_ports+="$port "
      printf -v "$1" %s "$port"
      return 0
    fi
  done
  fail "found no free TCP port"
}

daemon_pids=()   # slurmd, slurmctld, munged once started; stopped in that order
started=""
stop_cluster() {
  local status=$? pid i
  set +e
  trap - EXIT
  cd /
  if [ "$status" -ne 0 ] && [ -n "${tmp:-}" ]; then print_logs; fi
  if [ -n "${ctld_pid:-}" ] && kill -0 "$ctld_pid" 2>/dev/null; then
    scancel --quiet --user="$(id -un)" 2>/dev/null
    for ((i = 0; i < 100; i++)); do
      [ -z "$(squeue -h -o %A 2>/dev/null)" ] && break
      sleep 0.2
    done
  fi
  for ((i = ${#daemon_pids[@]} - 1; i >= 0; i--)); do
    pid=${daemon_pids[i]}
    kill -TERM "$pid" 2>/dev/null
    for ((tries = 0; tries < 100; tries++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && { echo "process $pid did not stop on SIGTERM; killing it" >&2; kill -KILL "$pid"; }
    wait "$pid" 2>/dev/null
  done
  # Job steps outlive a stopped slurmd; any left running in the scratch
  # directory were started by this test and end here.
  if [ -n "${tmp:-}" ]; then
    for proc in /proc/[0-9]*; do
      case $(readlink "$proc/cwd" 2>/dev/null) in
        "$tmp"|"$tmp"/*) pid=${proc#/proc/}; echo "stopping leftover process $pid of a job" >&2; kill -KILL "$pid" 2>/dev/null ;;
      esac
    done
  fi
  [ -z "$started" ] || echo "slurm test: $(seconds_since "$started") s from starting the daemons to stopping them"
  remove_scratch
  exit "$status"
}
trap stop_cluster EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

print_logs() {
  local log
  echo "---- jobs" >&2
  scontrol -o show job 2>/dev/null | awk '{
    line = ""
    for (i = 1; i <= NF; i++)
      if ($i ~ /^(JobId|ArrayTaskId|JobName|JobState|Reason|ExitCode|StartTime|EndTime)=/) line = line " " $i
    print substr(line, 2) }' >&2
  for log in "$work"/logs/*; do
    [ -f "$log" ] && { echo "---- $log" >&2; cat "$log" >&2; }
  done
  # A daemon's standard error holds what it said before it opened its log.
  for log in "$tmp"/log/*.log; do
    [ -s "$log" ] || log=${log%.log}.out
    [ -s "$log" ] && { echo "---- $log (last 40 lines)" >&2; tail -n 40 "$log" >&2; }
  done
}

cluster_setup "$1" "$2" "${@:4}"
chmod 755 "$tmp"   # munged wants every directory above its socket open to all
mkdir -m 700 "$tmp/etc"
mkdir -m 755 "$tmp/run"
mkdir -p "$tmp/state" "$tmp/spool" "$tmp/log"
export SLURM_CONF=$tmp/etc/slurm.conf
socket=$tmp/run/munge.socket
host=$(hostname -s)
hardware=$(slurmd -C | sed -n 's/^NodeName=[^ ]* //p')
[ -n "$hardware" ] || fail "slurmd -C did not describe this machine"
free_port ctld_port
free_port slurmd_port
# The daemons are reached on 127.0.0.1. They bind to the address the host name
# resolves to when asked to, so they listen on loopback alone only where that
# address is 127.0.0.1; elsewhere they listen on every address (the default).
listen=""
if [ "$(getent ahostsv4 "$host" | awk '{ print $1 }' | sort -u)" = 127.0.0.1 ]; then
  listen=CommunicationParameters=NoCtldInAddrAny,NoInAddrAny
else
  echo "note: $host does not resolve to 127.0.0.1 alone, so the daemons listen on every address of the machine"
fi
: > "$tmp/etc/plugstack.conf"
cat > "$SLURM_CONF" <<EOF
ClusterName=hapdistest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
$listen
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/run/slurmctld.pid
SlurmdPidFile=$tmp/run/slurmd.pid
SlurmctldLogFile=$tmp/log/slurmctld.log
SlurmdLogFile=$tmp/log/slurmd.log
SlurmctldDebug=info
SlurmdDebug=info
PlugStackConfig=$tmp/etc/plugstack.conf
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SwitchType=switch/none
MpiDefault=none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/builtin
SchedulerParameters=sched_interval=1
DependencyParameters=kill_invalid_depend
ReturnToService=2
MinJobAge=600
MailProg=/bin/true
NodeName=$host NodeAddr=127.0.0.1 $hardware State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF

started=$(now)
mungekey --create --keyfile="$tmp/etc/munge.key"
munged --foreground --key-file="$tmp/etc/munge.key" --socket="$socket" \
  --pid-file="$tmp/run/munged.pid" --log-file="$tmp/log/munged.log" \
  --seed-file="$tmp/state/munged.seed" > "$tmp/log/munged.out" 2>&1 &
daemon_pids+=($!)
munge_works() { munge -S "$socket" -n | unmunge -S "$socket"; }
wait_until 20 "munged answering on $socket" munge_works

slurmctld -D > "$tmp/log/slurmctld.out" 2>&1 &
ctld_pid=$!
daemon_pids+=("$ctld_pid")
wait_until 30 "slurmctld answering on 127.0.0.1:$ctld_port" scontrol ping

slurmd -D -N "$host" > "$tmp/log/slurmd.out" 2>&1 &
daemon_pids+=($!)
node_idle() { [ "$(sinfo -h -n "$host" -o %T)" = idle ]; }
wait_until 60 "node $host idle" node_idle
echo "cluster up in $(seconds_since "$started") s: node $host ($hardware), slurmctld on port $ctld_port, slurmd on $slurmd_port"

cp "$recipes/submit.sh" "$recipes/shards.sbatch" "$recipes/merge.sbatch" "$work/"
cd "$work"
submitted=$(./submit.sh "$input" "$n" "${scan_options[@]}")
echo "$submitted"
array_job=$(sed -n 's/.*job array \([0-9]*\);.*/\1/p' <<< "$submitted")
merge_job=$(sed -n 's/.*merge: job \([0-9]*\)$/\1/p' <<< "$submitted")
[ -n "$array_job" ] && [ -n "$merge_job" ] || fail "submit.sh did not report the two jobs"

queue_empty() { [ -z "$(squeue -h -o %A)" ]; }
wait_until "$jobs_timeout" "the shards and the merge finished" queue_empty

# field NAME: the values of NAME in the job records on standard input.
field() { grep -o " $1=[^ ]*" | cut -d= -f2; }
shard_records=$(scontrol -o show job "$array_job")
merge_record=$(scontrol -o show job "$merge_job")
[ "$(field JobState <<< "$shard_records" | grep -c '^COMPLETED$')" -eq "$n" ] ||
  fail "not all $n shards of job array $array_job completed"
[ "$(field JobState <<< "$merge_record")" = COMPLETED ] || fail "the merge job $merge_job did not complete"
# The dependency held: the merge started after the last shard ended.
last_shard_end=$(field EndTime <<< "$shard_records" | sort | tail -n 1)
merge_start=$(field StartTime <<< "$merge_record")
[[ ! $merge_start < $last_shard_end ]] || fail "the merge started at $merge_start, before the last shard ended at $last_shard_end"
echo "jobs done in $(seconds_since "$started") s"

compare_with_reference "$n"
