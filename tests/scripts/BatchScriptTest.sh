#!/usr/bin/env bash
# scripts/batch end to end on three-second songs: a manifest mastered, then
# resumed without a file rewritten; a bad input, a partial delivery and a
# result file that no longer matches its master, each failing alone; a folder
# with a settings file; paths with spaces, quotes and non-ASCII letters; and
# the usage errors.
#
#   tests/scripts/BatchScriptTest.sh PATH/TO/lathewise
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
engine="${1:?give the lathewise binary}"
batch="$root/scripts/batch"
work="$(mktemp -d "${TMPDIR:-/tmp}/batch test é.XXXXXX")"
trap 'rm -rf -- "$work"' EXIT
export PYTHONUTF8=1

failures=0
check()
{
    local what="$1"
    shift
    if "$@"; then
        echo "ok: $what"
    else
        echo "FAILED: $what" >&2
        failures=$((failures + 1))
    fi
}

# run NAME ARGS...: runs the batch script; its standard output, standard error
# and exit status land in $work/NAME.out, .err and .status.
run()
{
    local name="$1"
    shift
    local status=0
    "$batch" --engine "$engine" "$@" >"$work/$name.out" 2>"$work/$name.err" || status=$?
    echo "$status" >"$work/$name.status"
}
status_of() { [ "$(cat "$work/$1.status")" = "$2" ]; }
says() { grep -qF -- "$2" "$work/$1.out"; }
# json_query NAME EXPRESSION: the summary's JSON lines as rows (totals last),
# EXPRESSION a Python condition over them.
json_query()
{
    python3 - "$work/$1.out" "$2" <<'PY'
import json, sys
rows = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8") if line.strip()]
totals, rows = rows[-1], rows[:-1]
by_input = {row["input"]: row for row in rows if row.get("input")}
sys.exit(0 if eval("(" + sys.argv[2] + ")") else 1)
PY
}
# The names, sizes and modification times (to the nanosecond) of every file below a folder.
snapshot() { find "$1" -type f -printf '%P %s %T@\n' | LC_ALL=C sort; }

song()
{
    mkdir -p "$(dirname "$2")"
    ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i "sine=f=$1:d=3" -ac 2 "${@:3}" "$2"
}

songs="$work/songs"
song 440 "$songs/plain.wav"
song 550 "$songs/Café del mar.wav"
song 660 "$songs/it's \"loud\".wav"

# A manifest of three jobs: one input relative to the manifest's folder, two
# without "command", all naming one lock, which each job gets its own of instead.
masters="$work/masters ü"
shared_lock="$work/everyone.lock"
python3 - "$work/catalog.jsonl" "$masters" "$shared_lock" <<'PY'
import json, os, sys
manifest, masters, lock = sys.argv[1:]
with open(manifest, "w", encoding="utf-8") as stream:
    stream.write("# three songs\n\n")
    for name, extra in (("plain", {"command": "render"}), ("Café del mar", {}), ('it\'s "loud"', {})):
        request = {"lock": lock, "input": "songs/" + name + ".wav",
                   "output": os.path.join(masters, name + " (master).wav"), **extra}
        stream.write(json.dumps(request, ensure_ascii=False) + "\n")
PY

run first --jobs 3 "$work/catalog.jsonl"
check "three jobs done: exit status 0" status_of first 0
check "the summary says 3 done" says first "3 jobs: 3 done, 0 skipped, 0 failed"
check "each row says done" test "$(grep -c '  done  ' "$work/first.out")" = 3
check "the row names the non-ASCII input" says first "Café del mar.wav"
for name in "plain" "Café del mar" "it's \"loud\""; do
    for file in "$name (master).wav" "$name (master).wav.txt" "$name (master).json"; do
        check "$file exists" test -s "$masters/$file"
    done
    check "$name (master).json is the result of its own output" python3 -c '
import json, sys
result = json.load(open(sys.argv[1] + ".json", encoding="utf-8"))
sys.exit(0 if result["event"] == "result" and result["output"] == sys.argv[1] + ".wav" and result["duration"] == 3.0 else 1)
' "$masters/$name (master)"
done
check "the masters folder holds the three deliveries and nothing else" test "$(find "$masters" -type f | wc -l)" = 9
check "the manifest's shared lock was never used" test ! -e "$shared_lock"
check "no lock file was left beside the masters" test -z "$(find "$work" -name '*.lock')"
check "one progress line per job on standard error" test "$(grep -c '^batch: [0-9] of 3 done' "$work/first.err")" = 3

before="$(snapshot "$masters")"
run again --jobs 3 --json "$work/catalog.jsonl"
check "the second run exits 0" status_of again 0
check "the second run skips all three" json_query again 'totals == {"jobs": 3, "done": 0, "skipped": 3, "failed": 0} and all(r["state"] == "skipped" for r in rows)'
check "nothing was rewritten" test "$before" = "$(snapshot "$masters")"
run again-table "$work/catalog.jsonl"
check "the table says 3 skipped" says again-table "3 jobs: 0 done, 3 skipped, 0 failed"

# A bad input fails alone, with the engine's own message and detail; a
# request of two deliveries (WAV and MP3) beside it is done.
printf 'not audio at all\n' >"$songs/broken.wav"
python3 - "$work/mixed.jsonl" "$songs" "$work/mixed" <<'PY'
import json, os, sys
manifest, songs, out = sys.argv[1:]
requests = [
    {"input": os.path.join(songs, "plain.wav"), "output": os.path.join(out, "plain.flac")},
    {"input": os.path.join(songs, "broken.wav"), "output": os.path.join(out, "broken.wav")},
    {"input": os.path.join(songs, "Café del mar.wav"),
     "deliveries": [{"output": os.path.join(out, "café.wav")}, {"output": os.path.join(out, "café.mp3")}]},
]
with open(manifest, "w", encoding="utf-8") as stream:
    stream.write("\n".join(json.dumps(r) for r in requests) + "\n")
PY
run mixed --json "$work/mixed.jsonl"
check "a failed job makes the exit status 1" status_of mixed 1
check "the other two are done" json_query mixed 'totals == {"jobs": 3, "done": 2, "skipped": 0, "failed": 1}'
check "the bad input's row has the engine's message and detail" json_query mixed "
by_input['$songs/broken.wav']['state'] == 'failed'
and by_input['$songs/broken.wav']['message'].startswith('Choose a mono or stereo WAV')
and 'broken.wav' in by_input['$songs/broken.wav']['detail']"
check "the bad input left no file" test ! -e "$work/mixed/broken.wav" -a ! -e "$work/mixed/broken.json"
check "both deliveries and one result file are there" test -s "$work/mixed/café.wav" -a -s "$work/mixed/café.mp3" \
    -a -s "$work/mixed/café.mp3.txt" -a -s "$work/mixed/café.json"
run mixed-table "$work/mixed.jsonl"
check "the table row of the bad input says failed with the message" \
    grep -qE "broken\.wav +.*broken\.wav +failed +Choose a mono or stereo WAV" "$work/mixed-table.out"
check "a resumed run skips the two deliveries (the MP3 checked by ffprobe)" says mixed-table "3 jobs: 0 done, 2 skipped, 1 failed"

# A master without its result file, and a result file that no longer agrees
# with its master: both fail, and both are left exactly as they were.
mkdir -p "$work/partial"
cp "$masters/plain (master).wav" "$work/partial/half (master).wav"
cp "$masters/plain (master).wav" "$masters/plain (master).wav.txt" "$work/partial/"
python3 - "$masters/plain (master).json" "$work/partial/plain (master)" <<'PY'
import json, sys
result = json.load(open(sys.argv[1], encoding="utf-8"))
result["output"], result["duration"] = sys.argv[2] + ".wav", result["duration"] + 0.5
json.dump(result, open(sys.argv[2] + ".json", "w", encoding="utf-8"))
PY
printf '%s\n' "{\"input\": \"$songs/plain.wav\", \"output\": \"$work/partial/half (master).wav\"}" \
    "{\"input\": \"$songs/plain.wav\", \"output\": \"$work/partial/plain (master).wav\"}" \
    "{\"input\": \"$songs/plain.wav\", \"output\": \"$work/partial/new (master).wav\"}" >"$work/partial.jsonl"
before="$(snapshot "$work/partial")"
run partial --json "$work/partial.jsonl"
check "a partial delivery makes the exit status 1" status_of partial 1
check "the partial delivery is reported as failed, naming what is missing" json_query partial "
rows[0]['state'] == 'failed' and rows[0]['message'].startswith('Part of this job') and 'half (master).json' in rows[0]['detail']"
check "the mismatched result is reported as failed with both durations" json_query partial "
rows[1]['state'] == 'failed' and 'does not match its result file' in rows[1]['message'] and '3.500000 s' in rows[1]['detail']"
check "the job beside them is done" json_query partial "rows[2]['state'] == 'done' and totals['done'] == 1"
check "the partial and mismatched files are untouched" test "$before" = "$(snapshot "$work/partial" | grep -v '^new ')"

# A folder with one settings file: only its audio files, as FLAC, with the
# settings in every request; subfolders with -r, mirrored.
folder="$work/album ñ"
song 330 "$folder/01 Intro.wav"
song 220 "$folder/02 Niño's \"song\".flac" -ac 1 -ar 48000
song 880 "$folder/disc 2/03 Encore.WAV"
song 990 "$folder/.hidden.wav"
printf 'liner notes\n' >"$folder/notes.txt"
printf '{"targetLufs": -16, "normalizeActive": true}\n' >"$work/settings.json"
out="$work/album masters"
run folder --settings "$work/settings.json" --format flac --out "$out" "$folder"
check "the folder's two songs are done" says folder "2 jobs: 2 done, 0 skipped, 0 failed"
check "each is DIR/STEM (master).flac" test -s "$out/01 Intro (master).flac" -a -s "$out/02 Niño's \"song\" (master).flac"
check "the settings reached the engine" python3 -c '
import json, sys
result = json.load(open(sys.argv[1], encoding="utf-8"))
outcome = result["outcome"]
sys.exit(0 if result["parameters"]["targetLufs"] == -16 and result["parameters"]["normalizeActive"] is True
         and outcome["kind"] == "FLAC" and outcome["targetMet"] is True else 1)
' "$out/02 Niño's \"song\" (master).json"
check "neither the hidden file, the notes nor the subfolder were mastered" test "$(find "$out" -type f | wc -l)" = 6
run folder-again --settings "$work/settings.json" --format flac --out "$out" "$folder"
check "the folder run resumes: two skipped" says folder-again "2 jobs: 0 done, 2 skipped, 0 failed"
run recursive -r --settings "$work/settings.json" --format flac --out "$out" "$folder"
check "-r adds the subfolder's song, mirrored" test -s "$out/disc 2/03 Encore (master).flac"
check "-r: one done, two skipped" says recursive "3 jobs: 1 done, 2 skipped, 0 failed"

# A name that is not UTF-8 is refused by the script: the engine reads UTF-8 paths only.
song 440 "$work/latin1/caf"$'\xe9'".wav"
run latin1 --out "$work/latin1 masters" "$work/latin1"
check "a name that is not UTF-8 fails with a message" says latin1 "is not UTF-8 text"
check "... and exit status 1" status_of latin1 1

# Usage errors: exit status 2, nothing run.
run help --help
check "--help exits 0 with the usage text" status_of help 0
check "--help lists --jobs" says help "--jobs N"
run none
check "no argument: exit status 2" status_of none 2
run unknown --frobnicate "$work/catalog.jsonl"
check "an unknown option: exit status 2" status_of unknown 2
run zero-jobs --jobs 0 "$work/catalog.jsonl"
check "--jobs 0: exit status 2" status_of zero-jobs 2
run bad-format --format ogg --out "$work/x" "$folder"
check "--format ogg: exit status 2" status_of bad-format 2
run no-out "$folder"
check "a folder without --out: exit status 2" status_of no-out 2
run same-out --out "$folder" "$folder"
check "--out the folder itself: exit status 2" status_of same-out 2
printf '[1, 2]\n' >"$work/list.json"
run bad-settings --settings "$work/list.json" --out "$work/y" "$folder"
check "settings that are not one object: exit status 2" status_of bad-settings 2
check "... saying so" grep -qF "must hold one JSON object" "$work/bad-settings.err"
run manifest-out --out "$work/z" "$work/catalog.jsonl"
check "--out with a manifest: exit status 2" status_of manifest-out 2
run missing "$work/no such manifest.jsonl"
check "a path that is neither: exit status 2" status_of missing 2
run two "$work/catalog.jsonl" "$folder"
check "two sources: exit status 2" status_of two 2
check "no usage error created anything" test ! -e "$work/y" -a ! -e "$work/z" -a ! -e "$work/x"

if [ "$failures" -gt 0 ]; then
    echo "$failures checks failed" >&2
    exit 1
fi
echo "all checks passed"
