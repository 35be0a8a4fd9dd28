#!/usr/bin/env bash
#SBATCH --job-name=lathewise
#SBATCH --cpus-per-task=1
#SBATCH --mem=512M
#
# One job of a catalogue as one task of a Slurm job array:
#
#   sbatch --array=1-N scripts/slurm-array.sbatch MANIFEST STATUSDIR
#
# scripts/slurm-submit counts N and submits it; this is what every task runs.
#
# MANIFEST holds one render request per line, as lathewise reads it; blank
# lines and lines whose first non-blank character is # do not count, so task K
# runs the K-th request. "command" may be left out (it is "render"; anything
# else is refused), "lock" is replaced by the task's own in a private folder
# under $TMPDIR, and relative paths are taken from the manifest's folder.
# The engine's last line goes to STATUSDIR/K.json and the task exits with the
# engine's status (0, 1 or 130), so Slurm's exit code is the engine's.
#
# A task whose delivery is already in place is skipped with exit status 0 and
# STATUSDIR/K.json says {"event": "skipped", ...}: its result file NAME.json
# holds a "result" for this very output (every one of a "deliveries" list),
# and each master and report beside it is a non-empty regular file. A rerun
# of the same array therefore only renders what is missing or failed.
#
# The engine is $LATHEWISE_BINARY, else lathewise on the PATH. Slurm runs a
# copy of this file from its spool folder, so nothing can be found "beside"
# it; the submitter's environment is passed on (sbatch's default
# --export=ALL), which is how scripts/slurm-submit hands the engine over.
# JSON is read with Perl's core JSON::PP, present wherever Debian's perl is.
#
# MANIFEST, STATUSDIR and every input and output must be on storage that every
# node mounts at the same path.
set -uo pipefail
export LC_ALL=C

manifest="${1:-}"
statusdir="${2:-}"
task="${SLURM_ARRAY_TASK_ID:-}"

# json_text TEXT: TEXT as one JSON string (bytes that are not UTF-8 read as Latin-1).
json_text()
{
    perl -MJSON::PP -e 'my $t = shift; utf8::decode($t); print JSON::PP->new->allow_nonref->ascii->encode($t)' -- "$1"
}

# write_status LINE: STATUSDIR/TASK.json replaced at once, so a reader never
# sees half a line.
write_status()
{
    local temp="$statusdir/.$task.json.${SLURM_JOB_ID:-$$}"
    printf '%s\n' "$1" > "$temp" && mv -f -- "$temp" "$statusdir/$task.json"
}

# refuse MESSAGE DETAIL: the task cannot run its job; said as the engine says it.
refuse()
{
    local line
    line="{\"event\": \"error\", \"message\": $(json_text "$1"), \"detail\": $(json_text "$2")}"
    echo "slurm-array: task $task: $1 ($2)" >&2
    [ -n "$statusdir" ] && [ -n "$task" ] && write_status "$line"
    exit 1
}

case "$task" in
    ''|*[!0-9]*|0*) statusdir=""; refuse "This task is not part of a catalogue array." \
        "SLURM_ARRAY_TASK_ID is \"${task}\"; submit with --array=1-N (scripts/slurm-submit does)" ;;
esac
if [ -z "$manifest" ] || [ -z "$statusdir" ]; then
    statusdir=""
    refuse "The catalogue task needs its manifest and status folder." \
        "usage: sbatch --array=1-N slurm-array.sbatch MANIFEST STATUSDIR"
fi
if ! mkdir -p -- "$statusdir" 2>/dev/null || [ ! -w "$statusdir" ]; then
    statusdir=""
    refuse "The status folder cannot be written." "$2 is not a writable folder on this node ($(hostname -s))"
fi
# Both as absolute paths, since the job runs in the manifest's folder.
statusdir="$(cd -- "$statusdir" && pwd)"
case "$manifest" in /*) ;; *) manifest="$PWD/$manifest" ;; esac
perl -MJSON::PP -e 1 2>/dev/null || refuse "Perl's JSON::PP is missing on this node." "$(hostname -s) has no perl with JSON::PP"
[ -r "$manifest" ] || refuse "The manifest cannot be read." "cannot read $manifest on $(hostname -s)"

engine="${LATHEWISE_BINARY:-$(command -v lathewise || true)}"
if [ -z "$engine" ] || [ ! -x "$engine" ]; then
    refuse "The lathewise program was not found." "\$LATHEWISE_BINARY is \"${LATHEWISE_BINARY:-}\" and there is no lathewise on the PATH of $(hostname -s)"
fi

# The K-th counted line, prefixed by its line number in the file.
entry="$(awk -v want="$task" '!/^[[:space:]]*($|#)/ && ++n == want { print NR "\t" $0; exit }' "$manifest")"
[ -n "$entry" ] || refuse "The manifest has fewer jobs than this task's number." "$manifest has no job $task"
line_number="${entry%%$'\t'*}"
line="${entry#*$'\t'}"

work="$(mktemp -d "${TMPDIR:-/tmp}/lathewise-task.XXXXXX")" ||
    refuse "No private folder could be made for the job." "mktemp -d under ${TMPDIR:-/tmp} failed on $(hostname -s)"
trap 'rm -rf -- "$work"' EXIT
# Slurm's cancel and time limit send SIGTERM to every process of the task:
# the engine cancels cleanly, and this script waits for it to write its status.
trap 'echo "slurm-array: task $task: stop requested; waiting for the engine" >&2' TERM INT HUP

# Relative paths of the request are the manifest's folder's, as the engine
# takes them from its working folder.
cd -- "$(dirname -- "$manifest")" || refuse "The manifest's folder cannot be entered." "cd $(dirname -- "$manifest") failed"

# The request's plan from its JSON: "refuse<TAB>message<TAB>detail", or
# "skip<TAB>status line", or "run<TAB>members to add" (the lock is added later).
read -r -d '' planner <<'PERL'
use strict;
use warnings;
use JSON::PP;
use Cwd ();

my ($line, $number) = @ARGV;
my $json = JSON::PP->new->utf8;
# Fields are separated by tabs, so none may hold one.
sub field { my $text = shift; $text =~ s/[\t\r\n]+/ /g; return $text }
my $request = eval { $json->decode($line) };
if (ref $request ne 'HASH') {
    print "refuse\tLine $number of the manifest is not a JSON object.\t",
        field($@ ? ($@ =~ s/ at \S+ line \d+.*//sr) : "it holds JSON but not one object"), "\n";
    exit;
}
my $add = exists $request->{command} ? '' : '"command": "render"';
if (exists $request->{command} && (ref $request->{command} || ($request->{command} // '') ne 'render')) {
    print "refuse\tOnly render requests can be run as a catalogue.\tline ${number}'s command is ",
        JSON::PP->new->allow_nonref->canonical->ascii->encode($request->{command}), "\n";
    exit;
}

sub bytes { my $text = shift; utf8::encode($text); return $text }
# Files compared, not spellings: the result names the output by its full path.
sub same_file {
    my ($one, $other) = @_;
    my @x = stat $one or return 0;
    my @y = stat $other or return 0;
    return $x[0] == $y[0] && $x[1] == $y[1];
}
# A non-empty regular file, not a link.
sub placed { my $p = shift; return !-l $p && -f _ && -s _ }

my @outputs;
if (ref $request->{output} eq '' && defined $request->{output} && $request->{output} ne '') {
    @outputs = ($request->{output});
} elsif (ref $request->{deliveries} eq 'ARRAY' && @{$request->{deliveries}}) {
    for my $delivery (@{$request->{deliveries}}) {
        if (ref $delivery ne 'HASH' || ref $delivery->{output} ne '' || !defined $delivery->{output} || $delivery->{output} eq '') {
            @outputs = ();
            last;
        }
        push @outputs, $delivery->{output};
    }
}
# Nothing to compare: the engine gives its own answer to such a request.
if (!@outputs) { print "run\t$add\n"; exit }

my @paths = map { bytes($_) } @outputs;
(my $result_path = $paths[0]) =~ s{\.[^./]*\z}{.json};
my $result = eval {
    open my $in, '<', $result_path or die;
    local $/;
    $json->decode(<$in>);
};
my $done = ref $result eq 'HASH' && ($result->{event} // '') eq 'result';
if ($done) {
    my @listed = @paths > 1 || exists $request->{deliveries} ? @{ref $result->{deliveries} eq 'ARRAY' ? $result->{deliveries} : []} : ($result);
    $done = @listed == @paths;
    for my $i (0 .. $#paths) {
        last unless $done;
        my $delivered = $listed[$i];
        $done = ref $delivered eq 'HASH' && defined $delivered->{output} && !ref $delivered->{output}
            && placed($paths[$i]) && placed("$paths[$i].txt") && same_file(bytes($delivered->{output}), $paths[$i]);
    }
}
if (!$done) { print "run\t$add\n"; exit }
# Both named as the engine names them, by their full paths.
my $text = JSON::PP->new->allow_nonref->ascii;
my $result_file = $result_path =~ m{\A/} ? $result_path : Cwd::getcwd() . "/$result_path";
utf8::decode($result_file);
print "skip\t{\"event\": \"skipped\", \"output\": ", $text->encode($result->{output}),
    ", \"result\": ", $text->encode($result_file), "}\n";
PERL

plan="$(perl -e "$planner" -- "$line" "$line_number")" || refuse "The request could not be read." "Perl stopped on line $line_number of $manifest"
verdict="${plan%%$'\t'*}"
rest="${plan#*$'\t'}"
case "$verdict" in
    refuse) refuse "${rest%%$'\t'*}" "${rest#*$'\t'}" ;;
    skip)
        write_status "$rest"
        echo "slurm-array: task $task (line $line_number): already delivered, skipped" >&2
        exit 0 ;;
esac

# The request as written, with the task's own lock (and the default command)
# added as its last members: the engine's reader keeps the last of two equal
# keys, so a lock the line names itself, shared by every task, is never taken.
lock="$work/job.lock"
members="\"lock\": $(json_text "$lock")"
[ -n "$rest" ] && members="$rest, $members"
body="${line%"${line##*[![:space:]]}"}"
body="${body%\}}"
if [[ "$body" =~ ^[[:space:]]*\{[[:space:]]*$ ]]; then
    request_text="$body$members}"
else
    request_text="$body, $members}"
fi
printf '%s\n' "$request_text" > "$work/request.json" || refuse "The request could not be written." "cannot write $work/request.json"

echo "slurm-array: task $task (line $line_number) on $(hostname -s): $engine" >&2
"$engine" "$work/request.json" > "$work/answer.jsonl" < /dev/null
status=$?

# The last line when it is an answer; a crash or a kill leaves a progress line
# or nothing, which is said as an error with the status it ended with.
last="$(tail -n 1 "$work/answer.jsonl")"
if perl -MJSON::PP -e 'my $a = eval { JSON::PP->new->utf8->decode(shift) };
                       exit !(ref $a eq "HASH" && ($a->{event} // "") =~ /\A(result|error|cancelled)\z/)' -- "$last"; then
    write_status "$last"
else
    why="exit status $status"
    [ "$status" -gt 128 ] && why="$why (signal $((status - 128)))"
    [ -n "$last" ] && why="$why; its last line was $last"
    write_status "{\"event\": \"error\", \"message\": \"The engine ended without an answer.\", \"detail\": $(json_text "$why")}"
fi
printf 'slurm-array: task %s answered (exit status %s): %s\n' "$task" "$status" "$(head -c 2000 "$statusdir/$task.json")" >&2
exit "$status"
