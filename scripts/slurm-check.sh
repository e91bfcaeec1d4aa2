#!/usr/bin/env bash
# Runs `stack --from-list LIST --jobs-slot K/N` as a real Slurm job array: starts a one-node cluster
# on this machine (munged, slurmctld and slurmd, listening on localhost only, with their
# configuration, key, sockets, state and logs in a temporary folder), submits an array of N tasks over
# a list of more than N generated recordings, waits for it and checks that every task ended with
# status 0 and that every recording was stacked exactly once, by the task whose slot it falls in.
# Everything it started is stopped and the temporary folder removed however it ends.
#
# Usage: scripts/slurm-check.sh [PROGRAM | BUILD_DIR]
#   PROGRAM    the pixelharvest-cli to run (default: build/release/src/pixelharvest-cli)
#   BUILD_DIR  a build folder (src/pixelharvest-cli) or an installed or unpacked root (bin/, usr/bin/)
# Needs root: missing Debian packages (slurmctld, slurmd, slurm-client, munge) are installed, and
# slurmd runs each task as the user who submitted it. PH_SLURM_TIMEOUT (seconds, default 120) bounds
# the wait for the array.
set -euo pipefail

PH_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
timeout_s="${PH_SLURM_TIMEOUT:-120}"
slots=3 # fewer slots than recordings: slot 1 takes two of them

say() { echo "slurm-check: $*"; }
fail() {
    echo "slurm-check: error: $*" >&2
    exit 1
}

# --- the program ------------------------------------------------------------------------------
given="${1:-$PH_ROOT/build/release/src/pixelharvest-cli}"
program=""
if [ -d "$given" ]; then
    for candidate in src/pixelharvest-cli bin/pixelharvest-cli usr/bin/pixelharvest-cli; do
        if [ -x "$given/$candidate" ]; then
            program="$given/$candidate"
            break
        fi
    done
    [ -n "$program" ] || fail "no pixelharvest-cli in $given (looked in src/, bin/ and usr/bin/)"
else
    program="$given"
fi
[ -x "$program" ] || fail "$program is not an executable program (give pixelharvest-cli or a build folder)"
program="$(cd "$(dirname "$program")" && pwd)/$(basename "$program")"
[ "$(id -u)" -eq 0 ] || fail "run as root: slurmd runs each task as its owner, and missing packages are installed with apt-get"

# --- packages -----------------------------------------------------------------------------------
packages=(slurmctld slurmd slurm-client munge)
missing=()
for p in "${packages[@]}"; do
    [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" = "install ok installed" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    say "installing ${missing[*]}"
    # The packages start their services on installation unless policy-rc.d forbids it; this check
    # starts its own daemons instead. A policy that is already there (containers have one) is kept.
    policy=/usr/sbin/policy-rc.d
    own_policy=0
    if [ ! -e "$policy" ]; then
        printf '#!/bin/sh\nexit 101\n' >"$policy"
        chmod 755 "$policy"
        own_policy=1
    fi
    install_log="$(mktemp)"
    install_status=0
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        "${missing[@]}"; } >"$install_log" 2>&1 || install_status=$?
    [ "$own_policy" -eq 0 ] || rm -f "$policy"
    [ "$install_status" -eq 0 ] || { cat "$install_log" >&2; rm -f "$install_log"; fail "apt-get could not install ${missing[*]}"; }
    rm -f "$install_log"
fi
for tool in munged munge unmunge slurmctld slurmd sbatch squeue scontrol sinfo scancel; do
    command -v "$tool" >/dev/null || fail "$tool is missing after the installation"
done

# --- the temporary folder and the clean-up --------------------------------------------------------
tmp="$(mktemp -d /tmp/ph-slurm.XXXXXX)"
chmod 711 "$tmp" # munged wants every folder above its socket searchable by all
# Every daemon and job is started with this variable in its environment (the script's own shell
# does not have it), so that the clean-up finds whatever they left behind, and only that.
tag="PH_SLURM_CHECK=$tmp"
daemon_pids=()
job_id=""

ours() {
    local dir pid
    for dir in /proc/[0-9]*; do
        pid="${dir#/proc/}"
        [ "$pid" != "$$" ] || continue
        grep -qzxF -- "$tag" "$dir/environ" 2>/dev/null && echo "$pid"
    done
    return 0
}

stop_pids() { # PIDs...: TERM, up to 10 s, then KILL
    [ $# -gt 0 ] || return 0
    kill -TERM "$@" 2>/dev/null || true
    local i pid alive
    for i in $(seq 1 50); do
        alive=0
        for pid in "$@"; do kill -0 "$pid" 2>/dev/null && alive=1; done
        [ "$alive" -eq 1 ] || return 0
        sleep 0.2
    done
    kill -KILL "$@" 2>/dev/null || true
}

cleanup() {
    local status=$?
    trap - EXIT INT TERM
    set +e
    if [ -n "$job_id" ] && [ ${#daemon_pids[@]} -gt 0 ]; then
        SLURM_CONF="$tmp/etc/slurm.conf" scancel "$job_id" 2>/dev/null
    fi
    # Daemons in the reverse order of their start (slurmd, slurmctld, munged), then anything they
    # started that outlived them (job steps, tasks).
    local i
    for ((i = ${#daemon_pids[@]} - 1; i >= 0; i--)); do
        stop_pids "${daemon_pids[i]}"
        wait "${daemon_pids[i]}" 2>/dev/null
    done
    # shellcheck disable=SC2046
    stop_pids $(ours)
    local left
    left="$(ours)"
    [ -z "$left" ] || echo "slurm-check: warning: processes left running: $left" >&2
    if [ "$status" -ne 0 ] && [ -d "$tmp/log" ]; then
        for log in "$tmp"/log/*.log "$tmp"/jobs/*.out; do
            [ -s "$log" ] || continue
            echo "--- last lines of $(basename "$log")" >&2
            tail -n 15 "$log" >&2
        done
    fi
    rm -rf "$tmp"
    [ "$status" -eq 0 ] && say "stopped the daemons, removed $tmp"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p "$tmp"/{etc,munge,state,spool,log,run,jobs,program/bin,program/lib/pixelharvest,night,stacks}

# The program and its codec module are copied (same layout as installed: bin/, lib/pixelharvest/),
# so that a rebuild during the check changes nothing and settings beside the program are the defaults.
cp "$program" "$tmp/program/bin/pixelharvest-cli"
codec="$(dirname "$program")/../lib/pixelharvest/libpixelharvest_codec.so"
[ ! -f "$codec" ] || cp "$codec" "$tmp/program/lib/pixelharvest/"
cli="$tmp/program/bin/pixelharvest-cli"
"$cli" --version >/dev/null || fail "$program --version failed"
say "program $program ($("$cli" --version | head -n 1))"

# --- munge ----------------------------------------------------------------------------------------
socket="$tmp/munge/munge.socket"
chmod 755 "$tmp/munge"
dd if=/dev/urandom of="$tmp/munge/munge.key" bs=1024 count=1 status=none
chmod 600 "$tmp/munge/munge.key"
env "$tag" munged --foreground --socket="$socket" --key-file="$tmp/munge/munge.key" \
    --pid-file="$tmp/munge/munged.pid" --seed-file="$tmp/munge/munged.seed" \
    --log-file="$tmp/log/munged.log" </dev/null >>"$tmp/log/munged.log" 2>&1 &
daemon_pids+=($!)
for i in $(seq 1 100); do
    [ -S "$socket" ] && break
    kill -0 "${daemon_pids[0]}" 2>/dev/null || fail "munged did not start"
    sleep 0.1
done
munge -n -S "$socket" | unmunge -S "$socket" >/dev/null || fail "munged does not answer on $socket"
say "munged on $socket (its own key)"

# --- slurm.conf -----------------------------------------------------------------------------------
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
ports=()
for port in $(seq 16817 16999); do
    port_free "$port" && ports+=("$port")
    [ ${#ports[@]} -lt 2 ] || break
done
[ ${#ports[@]} -eq 2 ] || fail "no two free ports between 16817 and 16999"

# The node as slurmd sees the hardware (CPUs, sockets, cores, threads, memory), named localhost.
hardware="$(slurmd -C 2>/dev/null | awk '/^NodeName=/ && !seen { sub(/^NodeName=[^ ]* /, ""); print; seen = 1 }')"
[ -n "$hardware" ] || fail "slurmd -C did not describe this machine"
: >"$tmp/etc/plugstack.conf"
cat >"$tmp/etc/slurm.conf" <<EOF
# One node, localhost only, no accounting: written by scripts/slurm-check.sh
ClusterName=phcheck
SlurmctldHost=localhost
SlurmctldPort=${ports[0]}
SlurmdPort=${ports[1]}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/run/slurmctld.pid
SlurmdPidFile=$tmp/run/slurmd.pid
SlurmctldLogFile=$tmp/log/slurmctld.log
SlurmdLogFile=$tmp/log/slurmd.log
SlurmctldDebug=info
SlurmdDebug=info
PlugStackConfig=$tmp/etc/plugstack.conf
MailProg=/bin/true
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
MpiDefault=none
ReturnToService=2
SlurmdParameters=config_overrides
MinJobAge=600
NodeName=localhost NodeAddr=127.0.0.1 $hardware State=UNKNOWN
PartitionName=check Nodes=localhost Default=YES MaxTime=30 State=UP
EOF
export SLURM_CONF="$tmp/etc/slurm.conf"
say "cluster configuration $SLURM_CONF: ports ${ports[*]}, node localhost ($hardware)"

# --- slurmctld and slurmd -------------------------------------------------------------------------
env "$tag" slurmctld -D -i -f "$SLURM_CONF" </dev/null >>"$tmp/log/slurmctld.out" 2>&1 &
daemon_pids+=($!)
for i in $(seq 1 150); do
    [[ "$(scontrol ping 2>/dev/null)" == *"is UP"* ]] && break
    kill -0 "${daemon_pids[1]}" 2>/dev/null || fail "slurmctld stopped (see its log below)"
    sleep 0.2
done
[[ "$(scontrol ping 2>/dev/null)" == *"is UP"* ]] || fail "slurmctld did not answer within 30 s"

env "$tag" slurmd -D -N localhost -f "$SLURM_CONF" </dev/null >>"$tmp/log/slurmd.out" 2>&1 &
daemon_pids+=($!)
state=""
for i in $(seq 1 150); do
    state="$(sinfo -h -n localhost -o %T 2>/dev/null || true)"
    [ "$state" = "idle" ] && break
    kill -0 "${daemon_pids[2]}" 2>/dev/null || fail "slurmd stopped (see its log below)"
    sleep 0.2
done
[ "$state" = "idle" ] || fail "the node is '$state', not idle, after 30 s: $(sinfo -h -R 2>/dev/null)"
say "slurmctld and slurmd up, node localhost idle"

# --- recordings and the list ------------------------------------------------------------------------
# Two recordings named alike in two folders (their stacks take the folder's name as a prefix, which
# every task must decide alike) and two named after their planet; one entry listed twice.
sample() { # FOLDER NAME OPTIONS...
    local folder="$1" name="$2"
    shift 2
    "$cli" make-sample "$tmp/night/$folder" --width 160 --height 120 --frames 40 "$@" >/dev/null
    [ "$name" = sample ] || mv "$tmp/night/$folder/sample.ser" "$tmp/night/$folder/$name.ser"
}
sample a sample --seed 1
sample b sample --seed 2
sample c saturn --seed 3 --target saturn
sample d mars --seed 4 --target mars --bits 8
cat >"$tmp/night/tonight.txt" <<EOF
# generated by scripts/slurm-check.sh
a/sample.ser
b/sample.ser

c/saturn.ser
a/sample.ser
d/mars.ser
EOF
recordings=(a/sample.ser b/sample.ser c/saturn.ser d/mars.ser)
stems=(a_sample b_sample saturn mars)
say "${#recordings[@]} recordings (160 x 120, 40 frames) in $tmp/night/tonight.txt"

# --- the job array ----------------------------------------------------------------------------------
cat >"$tmp/jobs/stack.sh" <<EOF
#!/bin/bash
#SBATCH --job-name=ph-slurm-check
#SBATCH --array=1-$slots
#SBATCH --time=10
exec $(printf %q "$cli") stack --from-list $(printf %q "$tmp/night/tonight.txt") \\
    --jobs-slot "\${SLURM_ARRAY_TASK_ID}/$slots" --output-dir $(printf %q "$tmp/stacks") --quiet
EOF
started=$SECONDS
job_id="$(env "$tag" sbatch --parsable --output="$tmp/jobs/slot-%a.out" --chdir="$tmp/jobs" "$tmp/jobs/stack.sh")"
job_id="${job_id%%;*}"
[[ "$job_id" =~ ^[0-9]+$ ]] || fail "sbatch gave no job id ('$job_id')"
say "submitted job array $job_id (--array=1-$slots)"
while true; do
    queued="$(squeue -h -j "$job_id" -o '%i %T %r' 2>&1)" || fail "squeue failed: $queued"
    [ -n "$queued" ] || break
    if [ $((SECONDS - started)) -ge "$timeout_s" ]; then
        fail "the array is still queued after ${timeout_s} s:"$'\n'"$queued"$'\n'"$(sinfo -h -R)"
    fi
    sleep 0.5
done
say "array $job_id finished after $((SECONDS - started)) s"

# --- checks -----------------------------------------------------------------------------------------
# Every task ended COMPLETED with exit code 0.
tasks="$(scontrol -o show job "$job_id")" || fail "scontrol knows no job $job_id"
count=0
while read -r line; do
    [ -n "$line" ] || continue
    task="$(grep -o 'ArrayTaskId=[0-9]*' <<<"$line" | cut -d= -f2)"
    job_state="$(grep -o 'JobState=[A-Z_]*' <<<"$line" | cut -d= -f2)"
    exit_code="$(grep -o ' ExitCode=[0-9:]*' <<<"$line" | cut -d= -f2)"
    if [ "$job_state" != COMPLETED ] || [ "$exit_code" != "0:0" ]; then
        fail "task $task ended $job_state with exit code $exit_code"$'\n'"$(cat "$tmp/jobs/slot-$task.out" 2>/dev/null)"
    fi
    count=$((count + 1))
done <<<"$tasks"
[ "$count" -eq "$slots" ] || fail "scontrol shows $count tasks of array $job_id, not $slots"

# Every recording was stacked by exactly one task, the one whose slot it falls in (entries are
# counted from 1 after dropping the repeated one: slot K takes K, K + N, ...).
for ((r = 0; r < ${#recordings[@]}; r++)); do
    path="$tmp/night/${recordings[r]}"
    entry=$((r + 1))
    expected_slot=$(((entry - 1) % slots + 1))
    found=()
    for ((k = 1; k <= slots; k++)); do
        log="$tmp/jobs/slot-$k.out"
        [ -f "$log" ] || fail "task $k wrote no output file"
        n="$(grep -cxF "stacking $entry/${#recordings[@]} $path" "$log" || true)"
        for ((j = 0; j < n; j++)); do found+=("$k"); done
    done
    [ "${found[*]:-}" = "$expected_slot" ] ||
        fail "${recordings[r]} was stacked by tasks [${found[*]:-}], expected once by task $expected_slot"
done
# One stack per recording in the shared output folder, and nothing else.
mapfile -t stacks < <(cd "$tmp/stacks" && find . -type f -name '*.tif' ! -name '*_conv.tif' | sort)
[ "${#stacks[@]}" -eq "${#recordings[@]}" ] ||
    fail "${#stacks[@]} stacks in the output folder, expected ${#recordings[@]}: ${stacks[*]:-none}"
for stem in "${stems[@]}"; do
    n=0
    for s in "${stacks[@]}"; do
        name="$(basename "$s")"
        [[ "$name" == "${stem}_"* ]] && [ -s "$tmp/stacks/$s" ] && n=$((n + 1))
    done
    [ "$n" -eq 1 ] || fail "$n stacks named ${stem}_*, expected 1 (stacks: ${stacks[*]})"
done
say "every task exited 0; each of the ${#recordings[@]} recordings was stacked once, by its slot: ${stacks[*]#./}"
say "passed"
