#!/usr/bin/env bash
# A catalogue of three real-music excerpts mastered as a Slurm job array on a
# one-node cluster that this test starts itself: munged, slurmctld and slurmd
# with their own key, socket, ports, state, spool and logs in a private folder,
# all stopped and removed on every way out. Every task's master, report and
# result file are checked; the same manifest submitted again must skip every
# task and change no file; a job that fails must fail its array.
#
#   SlurmArrayTest.sh LATHEWISE
#
# Runs as root (the daemons need it). A cluster that does not start fails the
# test with the daemons' logs; it is never skipped.
set -euo pipefail
export LC_ALL=C

root="$(cd "$(dirname "$0")/../.." && pwd)"
started="$EPOCHREALTIME"

say() { printf 'SlurmArray [%5.1f s]: %s\n' "$(elapsed)" "$*"; }
elapsed() { awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }'; }

work=""
munged_pid=""
slurmctld_pid=""
slurmd_pid=""
jobs_submitted=()

# alive PID: the process runs (a child that ended but was not waited for is
# a zombie, which kill -0 still finds).
alive()
{
    [ -n "$1" ] && [ -e "/proc/$1" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}

show_logs()
{
    [ -n "$work" ] && [ -d "$work" ] || return 0
    local log
    # The daemons run in the foreground and log to standard error only.
    for log in "$work"/run/*.out "$work"/shared/*status/*.log; do
        [ -s "$log" ] || continue
        echo "----- ${log#"$work"/} (last 40 lines)"
        tail -n 40 "$log"
    done
}

fail()
{
    echo "SlurmArray: FAILED: $*" >&2
    show_logs >&2
    exit 1
}

# stop PID NAME: SIGTERM, then SIGKILL after 10 s, and reaped.
stop()
{
    local pid="$1" i
    alive "$pid" || { wait "$pid" 2>/dev/null; return 0; }
    kill -TERM "$pid" 2>/dev/null
    for ((i = 0; i < 100; ++i)); do
        alive "$pid" || break
        sleep 0.1
    done
    alive "$pid" && { echo "SlurmArray: $2 ignored SIGTERM; killing it" >&2; kill -KILL "$pid" 2>/dev/null; }
    wait "$pid" 2>/dev/null
    return 0
}

cleanup()
{
    local status=$? i pid
    trap - EXIT INT TERM HUP
    set +e
    # Tasks still queued or running are cancelled and waited for, so no engine
    # outlives the cluster; processes of a step still there are then ended.
    if [ "${#jobs_submitted[@]}" -gt 0 ] && alive "$slurmctld_pid"; then
        scancel "${jobs_submitted[@]}" 2>/dev/null
        for ((i = 0; i < 100; ++i)); do
            [ -z "$(squeue --noheader --jobs="$(IFS=,; echo "${jobs_submitted[*]}")" 2>/dev/null)" ] && break
            sleep 0.1
        done
    fi
    if alive "$slurmd_pid"; then
        for pid in $(scontrol listpids 2>/dev/null | awk 'NR > 1 && $1 ~ /^[0-9]+$/ { print $1 }'); do
            kill -KILL "$pid" 2>/dev/null
        done
    fi
    stop "$slurmd_pid" slurmd
    stop "$slurmctld_pid" slurmctld
    stop "$munged_pid" munged
    [ -n "$work" ] && rm -rf -- "$work"
    if [ "$status" = 0 ]; then
        say "passed; the cluster is stopped and its folder removed"
    else
        say "failed (exit status $status); the cluster is stopped and its folder removed"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

[ "$#" -eq 1 ] || fail "usage: SlurmArrayTest.sh LATHEWISE"
engine="$(cd "$(dirname -- "$1")" && pwd -P)/$(basename -- "$1")"
[ -x "$engine" ] || fail "$1 is not an executable program"
[ "$(id -u)" = 0 ] || fail "this test starts munged, slurmctld and slurmd and must run as root"
for command in munged munge unmunge slurmctld slurmd sbatch squeue sinfo scontrol scancel ffmpeg ffprobe soxi perl timeout; do
    command -v "$command" >/dev/null || fail "$command is not installed (scripts/setup installs it)"
done
perl -MJSON::PP -e 1 2>/dev/null || fail "perl has no JSON::PP"

# Nothing of a surrounding Slurm (a CI job run under one) may reach this cluster.
while read -r name; do
    unset "$name"
done < <(compgen -e | grep -E '^(SLURM|SBATCH|SQUEUE|SINFO|SCONTROL|SRUN|SALLOC|SCANCEL)_' || true)

# A socket's path holds at most 107 bytes: a long $TMPDIR gives way to /tmp.
base="${TMPDIR:-/tmp}"
[ "${#base}" -le 48 ] || base=/tmp
work="$(mktemp -d "$base/lathewise-slurm.XXXXXX")"
work="$(cd "$work" && pwd -P)"
# munged wants its socket's folder open to everyone; the key stays private.
chmod 0711 "$work"
mkdir -m 0700 "$work/munge"
mkdir -m 0755 "$work/run"
mkdir -p "$work/slurm/state" "$work/slurm/spool" "$work/shared/songs" "$work/shared/masters"
socket="$work/run/munge.socket"

# ----- munge
if command -v mungekey >/dev/null; then
    mungekey --create --keyfile="$work/munge/munge.key" || fail "mungekey could not create a key"
else
    dd if=/dev/urandom of="$work/munge/munge.key" bs=1024 count=1 status=none || fail "no munge key"
fi
chmod 0400 "$work/munge/munge.key"
munged --foreground --socket="$socket" --key-file="$work/munge/munge.key" --pid-file="$work/run/munged.pid" \
    --log-file=/dev/null --seed-file="$work/munge/munged.seed" \
    < /dev/null > "$work/run/munged.out" 2>&1 &
munged_pid=$!
for ((i = 0; ; ++i)); do
    munge --socket="$socket" --no-input 2>/dev/null | unmunge --socket="$socket" > /dev/null 2>&1 && break
    alive "$munged_pid" || fail "munged stopped at once"
    [ "$i" -lt 100 ] || fail "munged gives no credential after 10 s"
    sleep 0.1
done
say "munged answers on $socket"

# ----- slurm.conf: this machine as the one node, on two free ports
port_taken() { (exec 3<> "/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port=""
for ((i = 0; i < 50; ++i)); do
    candidate=$((20000 + RANDOM % 30000))
    if ! port_taken "$candidate" && ! port_taken $((candidate + 1)); then
        port="$candidate"
        break
    fi
done
[ -n "$port" ] || fail "no two free ports found for slurmctld and slurmd"
host="$(hostname -s)"
# The node as slurmd finds it (a node configured with more CPUs or memory than
# it has is drained), else from nproc and /proc/meminfo.
node="$(slurmd -C 2>/dev/null | head -n 1 || true)"
if [[ "$node" == NodeName=*" CPUs="*" RealMemory="* ]]; then
    node="NodeName=$host ${node#NodeName=* }"
else
    node="NodeName=$host CPUs=$(nproc) RealMemory=$(awk '$1 == "MemTotal:" { print int($2 / 1024) }' /proc/meminfo)"
fi
: > "$work/slurm/plugstack.conf"
export SLURM_CONF="$work/slurm/slurm.conf"
cat > "$SLURM_CONF" <<EOF
ClusterName=lathewise-test
SlurmctldHost=$host(127.0.0.1)
SlurmUser=root
SlurmdUser=root
SlurmctldPort=$port
SlurmdPort=$((port + 1))
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
StateSaveLocation=$work/slurm/state
SlurmdSpoolDir=$work/slurm/spool
SlurmctldPidFile=$work/run/slurmctld.pid
SlurmdPidFile=$work/run/slurmd.pid
PlugStackConfig=$work/slurm/plugstack.conf
MailProg=/bin/true
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
SchedulerType=sched/builtin
# Batch jobs are scheduled at once, not up to 3 s after they were submitted.
SchedulerParameters=batch_sched_delay=0
ReturnToService=2
MpiDefault=none
SwitchType=switch/none
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
KillWait=5
$node NodeAddr=127.0.0.1 State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF

# ----- the daemons, in the foreground of their own background jobs
slurmctld -D -f "$SLURM_CONF" < /dev/null > "$work/run/slurmctld.out" 2>&1 &
slurmctld_pid=$!
slurmd -D -f "$SLURM_CONF" -N "$host" < /dev/null > "$work/run/slurmd.out" 2>&1 &
slurmd_pid=$!
for ((i = 0; ; ++i)); do
    state="$(sinfo --noheader --nodes="$host" --format=%T 2>/dev/null || true)"
    [ "$state" = idle ] && break
    alive "$slurmctld_pid" || fail "slurmctld stopped (ports $port and $((port + 1)))"
    alive "$slurmd_pid" || fail "slurmd stopped"
    [ "$i" -lt 300 ] || fail "node $host is not idle after 30 s: $(sinfo -N --format='%N %T %E' 2>&1 | tr '\n' ' ')"
    sleep 0.1
done
say "cluster up: node $host idle, slurmctld on port $port, slurmd on $((port + 1))"

# ----- the catalogue: 5-second excerpts of real songs, two WAV and one FLAC
shared="$work/shared"
songs_ogg="$root/.deps/songs-ogg/usr/share/games/fretsonfire/data/songs/sectoid"
songs_mp3="$root/.deps/songs-mp3/usr/share/games/asc/music"
# excerpt SONG FILE CODEC: 5 s from one minute in, cut to the sample.
excerpt()
{
    [ -f "$1" ] || fail "$1 is missing (scripts/setup unpacks the songs)"
    local rate
    rate="$(ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate -of csv=p=0 "$1")"
    ffmpeg -nostdin -v error -ss 60 -i "$1" -af "atrim=end_sample=$((5 * rate))" -c:a "$3" "$2" ||
        fail "ffmpeg could not cut $1"
}
excerpt "$songs_ogg/Escape from chaosland/song.ogg" "$shared/songs/escape.wav" pcm_s16le
excerpt "$songs_ogg/Feelings/song.ogg" "$shared/songs/feelings.flac" flac
excerpt "$songs_mp3/frontiers.mp3" "$shared/songs/frontiers.wav" pcm_s16le

# Every line names one shared lock: each task must take its own instead, or
# the three would refuse one another. The second line's paths are relative
# to the manifest's folder and it leaves "command" out.
manifest="$shared/catalogue.jsonl"
shared_lock="$shared/one.lock"
cat > "$manifest" <<EOF
# Three excerpts, one task each.
{"lock": "$shared_lock", "input": "$shared/songs/escape.wav", "command": "render", "output": "$shared/masters/escape (master).wav", "title": "Escape"}

   # a comment between jobs does not count
{"lock": "$shared_lock", "input": "songs/feelings.flac", "output": "masters/feelings (master).flac", "artist": "Sectoid"}
{"lock": "$shared_lock", "input": "$shared/songs/frontiers.wav", "command": "render", "output": "$shared/masters/frontiers (master).mp3"}
EOF
outputs=("$shared/masters/escape (master).wav" "$shared/masters/feelings (master).flac" "$shared/masters/frontiers (master).mp3")
sources=("$shared/songs/escape.wav" "$shared/songs/feelings.flac" "$shared/songs/frontiers.wav")
kinds=(WAV FLAC MP3)
codecs=(pcm_s24le flac mp3)
statusdir="$shared/catalogue.status"

export LATHEWISE_BINARY="$engine"
# submit MANIFEST: scripts/slurm-submit --wait, for at most 60 s; its standard
# output (the job id, then the summary) is left in $summary, and its exit
# status returned.
summary=""
submit()
{
    local status=0
    summary="$(timeout 60 "$root/scripts/slurm-submit" --wait "$1" --mem=512M)" || status=$?
    [ "$status" = 124 ] && fail "the array of $1 had not ended after 60 s: $(squeue 2>&1 | tr '\n' ' ')"
    local job="${summary%%$'\n'*}"
    [[ "$job" =~ ^[0-9]+$ ]] || fail "slurm-submit printed no job id (exit status $status): $summary"
    jobs_submitted+=("$job")
    printf '%s\n' "$summary"
    return "$status"
}

# ----- first run: every task renders
submit "$manifest" || fail "the first run failed"
say "first array done"
grep -q '^3 tasks: 3 done, 0 skipped, 0 failed$' <<< "$summary" || fail "the first summary is not 3 done"
[ ! -e "$shared_lock" ] || fail "a task took the lock its line named instead of its own"

read -r -d '' checker <<'PERL' || true
use strict;
use warnings;
use JSON::PP;
my ($status_file, $output, $kind, $expected_duration, $expected_rate) = @ARGV;
my $json = JSON::PP->new->utf8->canonical;
sub load { my $path = shift; open my $in, '<', $path or die "cannot read $path\n"; local $/; return $json->decode(<$in>) }
my $answer = load($status_file);
die "the status is $answer->{event}, not a result\n" unless ($answer->{event} // '') eq 'result';
(my $result_path = $output) =~ s/\.[^.\/]*\z/.json/;
my $result = load($result_path);
die "the result file is not the result line\n" unless $json->encode($result) eq $json->encode($answer);
die "the result is for $result->{output}\n" unless $result->{output} eq $output;
my $outcome = $result->{outcome};
die "kind $outcome->{kind}, not $kind\n" unless $outcome->{kind} eq $kind;
die "true peak $outcome->{truePeakDb} dBTP over the held ceiling $outcome->{heldCeilingDb}\n"
    unless $outcome->{truePeakDb} <= $outcome->{heldCeilingDb} + 0.05;
die "duration $result->{duration} s, the excerpt's is $expected_duration\n"
    unless abs($result->{duration} - $expected_duration) < 1e-9;
die "delivered at $result->{sampleRate} Hz, not $expected_rate\n" unless $result->{sampleRate} == $expected_rate;
die "loudness $outcome->{measuredLufs} is not the analysis' $result->{analysis}{lufs}\n"
    unless $outcome->{measuredLufs} == $result->{analysis}{lufs} && $outcome->{measuredLufs} > -70;
printf "%s: %s, %.3f s, %.2f LUFS, true peak %.2f dBTP under %.1f\n", $output =~ s{.*/}{}r, $kind,
    $result->{duration}, $outcome->{measuredLufs}, $outcome->{truePeakDb}, $outcome->{heldCeilingDb};
PERL

for task in 1 2 3; do
    i=$((task - 1))
    output="${outputs[$i]}"
    [ -s "$output" ] || fail "task $task delivered no $output"
    [ -s "$output.txt" ] || fail "task $task wrote no report $output.txt"
    [ -s "$statusdir/$task.log" ] || fail "task $task left no log"
    frames="$(soxi -s "${sources[$i]}")"
    rate="$(soxi -r "${sources[$i]}")"
    duration="$(awk -v f="$frames" -v r="$rate" 'BEGIN { printf "%.9f", f / r }')"
    perl -e "$checker" -- "$statusdir/$task.json" "$output" "${kinds[$i]}" "$duration" "$rate" ||
        fail "task $task: its delivery does not hold"
    codec="$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 "$output")"
    [ "$codec" = "${codecs[$i]}" ] || fail "$output holds $codec, not ${codecs[$i]}"
done

# ----- second run: every task is skipped and nothing changes
snapshot()
{
    (cd "$shared/masters" && find . -printf '%P %y %s %i %T@\n' | sort && find . -type f -print0 | sort -z | xargs -0 sha256sum)
}
before="$(snapshot)"
submit "$manifest" || fail "the second run failed"
say "second array done"
grep -q '^3 tasks: 0 done, 3 skipped, 0 failed$' <<< "$summary" || fail "the second run did not skip every task"
for task in 1 2 3; do
    grep -q '^{"event": "skipped", ' "$statusdir/$task.json" || fail "task $task was not skipped: $(cat "$statusdir/$task.json")"
done
[ "$(snapshot)" = "$before" ] || fail "the second run changed the masters' folder"

# ----- a job that fails fails its task and the array
failing="$shared/failing.jsonl"
printf '{"input": "%s", "output": "%s"}\n' "$shared/songs/missing.wav" "$shared/failed/missing (master).wav" > "$failing"
if submit "$failing"; then
    fail "an array whose job failed succeeded"
fi
say "failing array done"
grep -q '^task 1: failed  Choose a mono or stereo' <<< "$summary" || fail "the failed task is not reported with the engine's message"
grep -q '^{"event": "error", ' "$shared/failing.status/1.json" || fail "the failed task's status is not the engine's error"
exit_code="$(scontrol show job "${jobs_submitted[2]}" 2>/dev/null | grep -o 'ExitCode=[0-9]*:[0-9]*' | head -n 1)"
[ "$exit_code" = "ExitCode=1:0" ] || fail "Slurm records $exit_code for the failed task, not the engine's status 1"
[ ! -e "$shared/failed/missing (master).wav" ] || fail "the failed job left a master"
