#!/usr/bin/env bash
# The release as a host runs it: the real binary on one request with four
# deliveries (24-bit WAV, 16-bit WAV at 44.1 kHz, MP3 320 and M4A 256) against
#   (a) the four separate requests it replaces, and
#   (b) the single 24-bit WAV request plus FFmpeg's command line encoding that
#       master to the MP3 and the M4A (libmp3lame 320k, aac 256k),
# on three real songs made into WAVs at 44.1, 48 and 96 kHz, loudness matching
# on ("Punchy Streaming Master"). Paired runs, alternating the order; prints
# every run and, per song, the ratio of the medians (the goals: at most 0.6
# of (a) and 1.3 of (b)).
#
#   bench/release-requests.sh [PAIRS] [path/to/lathewise]   default: 3, build/lathewise
#
# Needs ffmpeg and python3 (Debian packages); everything it makes is deleted.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
pairs="${1:-3}"
binary="$(realpath "${2:-$root/build/lathewise}")"
songs="$root/.deps/songs-ogg/usr/share/games/fretsonfire/data/songs/sectoid"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ff=(ffmpeg -hide_banner -nostdin -y -loglevel error)

now() { date +%s.%N; }
"$binary" --catalog > "$work/catalog.json"

# request FILE SONG DELIVERIES_JSON: a render request with the preset's settings.
request() {
    python3 - "$work/catalog.json" "$1" "$2" "$3" "$work/job.lock" <<'PY'
import json, sys
catalog, path, song, deliveries, lock = sys.argv[1:6]
params = next(p["parameters"] for p in json.load(open(catalog))["presets"] if p["name"] == "Punchy Streaming Master")
params["normalizeActive"] = True
request = {"lock": lock, "input": song, "command": "render", "presetName": "Punchy Streaming Master",
           "parameters": params}
entries = json.loads(deliveries)
if len(entries) == 1:
    request.update(entries[0])
else:
    request["deliveries"] = entries
json.dump(request, open(path, "w"))
PY
}

# timed COMMAND...: runs it with output discarded and prints its wall seconds.
timed() {
    local start; start=$(now)
    "$@" > /dev/null
    python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.3f}')" "$start" "$(now)"
}

release_way() { # out
    request "$work/r.json" "$song_wav" "[{\"output\":\"$1/studio.wav\"},{\"output\":\"$1/cd.wav\",\"quality\":1,\"sampleRate\":44100},{\"output\":\"$1/preview.mp3\",\"quality\":0},{\"output\":\"$1/store.m4a\",\"quality\":0}]"
    "$binary" "$work/r.json" | tail -n 1 | grep -q '"event": "result"' || { echo "the release failed" >&2; exit 1; }
}
singles_way() { # out
    local i=0
    for entry in "{\"output\":\"$1/studio.wav\"}" "{\"output\":\"$1/cd.wav\",\"quality\":1,\"sampleRate\":44100}" \
                 "{\"output\":\"$1/preview.mp3\",\"quality\":0}" "{\"output\":\"$1/store.m4a\",\"quality\":0}"; do
        i=$((i + 1))
        request "$work/s$i.json" "$song_wav" "[$entry]"
        "$binary" "$work/s$i.json" | tail -n 1 | grep -q '"event": "result"' || { echo "a single request failed" >&2; exit 1; }
    done
}
encoder_way() { # out
    request "$work/w.json" "$song_wav" "[{\"output\":\"$1/studio.wav\"}]"
    "$binary" "$work/w.json" | tail -n 1 | grep -q '"event": "result"' || { echo "the WAV request failed" >&2; exit 1; }
    "${ff[@]}" -i "$1/studio.wav" -c:a libmp3lame -b:a 320k "$1/preview.mp3"
    "${ff[@]}" -i "$1/studio.wav" -c:a aac -b:a 256k "$1/store.m4a"
}
# fresh OUT: an empty folder for one run.
fresh() { rm -rf "$1"; mkdir -p "$1"; }

for pick in "Feelings:44100" "War of freedom:48000" "Metal madness:96000"; do
    name="${pick%%:*}"; rate="${pick##*:}"
    song_wav="$work/$rate.wav"
    "${ff[@]}" -i "$songs/$name/song.ogg" -ac 2 -ar "$rate" -c:a pcm_s24le "$song_wav"
    r=(); s=(); e=()
    for k in $(seq 1 "$pairs"); do
        order=(release singles encoder)
        (( k % 2 )) || order=(encoder singles release)
        for way in "${order[@]}"; do
            fresh "$work/out"
            t=$(timed "${way}_way" "$work/out")
            case "$way" in release) r+=("$t");; singles) s+=("$t");; encoder) e+=("$t");; esac
        done
        echo "$name @ $rate Hz, pair $k: release ${r[-1]} s, four requests ${s[-1]} s, WAV + ffmpeg encodes ${e[-1]} s"
    done
    python3 -c "
import statistics, sys
r, s, e = ([float(x) for x in a.split()] for a in sys.argv[1:4])
mr, ms, me = (statistics.median(v) for v in (r, s, e))
print(f'{sys.argv[4]:<16} {sys.argv[5]:>6} Hz: release {mr:6.2f} s = {mr / ms:4.2f} of four requests ({ms:6.2f} s), '
      f'{mr / me:4.2f} of WAV + ffmpeg encodes ({me:6.2f} s)')
" "${r[*]}" "${s[*]}" "${e[*]}" "$name" "$rate"
done
