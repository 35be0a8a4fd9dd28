#!/usr/bin/env bash
# An album as a host masters it: the real binary on one "album" request of six
# real songs (four Ogg songs made into FLAC, two MP3s, as they are) with album
# loudness, against the six "render" requests of the same songs and settings
# run one after another. Paired runs, alternating which goes first; prints every
# run and the ratio of the medians (the goal: the album at most 0.65 of the
# singles), and the album's loudness figures once.
#
#   bench/album-speed.sh [PAIRS] [path/to/lathewise]   default: 3, build/lathewise
#
# Needs ffmpeg and python3 (Debian packages); everything it makes is deleted.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
pairs="${1:-3}"
binary="$(realpath "${2:-$root/build/lathewise}")"
ogg="$root/.deps/songs-ogg/usr/share/games/fretsonfire/data/songs/sectoid"
mp3="$root/.deps/songs-mp3/usr/share/games/asc/music"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ff=(ffmpeg -hide_banner -nostdin -y -loglevel error)
now() { date +%s.%N; }

songs=()
for name in "Escape from chaosland" "Feelings" "Metal madness" "War of freedom"; do
    "${ff[@]}" -i "$ogg/$name/song.ogg" -c:a flac "$work/$name.flac"
    songs+=("$work/$name.flac")
done
songs+=("$mp3/frontiers.mp3" "$mp3/time_to_strike.mp3")

# The album's settings: the streaming preset's with matching on.
"$binary" --catalog > "$work/catalog.json"
python3 - "$work" "${songs[@]}" <<'PY'
import json, sys
work, songs = sys.argv[1], sys.argv[2:]
params = next(p["parameters"] for p in json.load(open(f"{work}/catalog.json"))["presets"]
              if p["name"] == "Punchy Streaming Master")
params.update({"normalizeActive": True, "targetLufs": -14})
tracks = [{"input": s, "output": f"@OUT@/{i + 1:02d}.wav"} for i, s in enumerate(songs)]
json.dump({"command": "album", "lock": f"{work}/job.lock", "album": "Bench", "parameters": params,
           "tracks": tracks}, open(f"{work}/album.template", "w"))
for i, s in enumerate(songs):
    json.dump({"command": "render", "lock": f"{work}/job.lock", "input": s, "output": f"@OUT@/{i + 1:02d}.wav",
               "parameters": params}, open(f"{work}/single{i + 1}.template", "w"))
PY

# fill TEMPLATE OUT: the request with its outputs in OUT.
fill() { sed "s#@OUT@#$2#g" "$1" > "$1.json"; echo "$1.json"; }

album_way() { # out
    "$binary" "$(fill "$work/album.template" "$1")" | tail -n 1 > "$work/album-result.json"
    grep -q '"event": "result"' "$work/album-result.json" || { echo "the album failed" >&2; exit 1; }
}
singles_way() { # out
    for i in 1 2 3 4 5 6; do
        "$binary" "$(fill "$work/single$i.template" "$1")" | tail -n 1 | grep -q '"event": "result"' \
            || { echo "single $i failed" >&2; exit 1; }
    done
}
timed() { # way out
    rm -rf "$2"; mkdir -p "$2"
    local start; start=$(now)
    "$1" "$2"
    python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.3f}')" "$start" "$(now)"
}

albums=() singles=()
for ((p = 0; p < pairs; p++)); do
    if ((p % 2 == 0)); then
        a=$(timed album_way "$work/a"); s=$(timed singles_way "$work/s")
    else
        s=$(timed singles_way "$work/s"); a=$(timed album_way "$work/a")
    fi
    echo "pair $((p + 1)): album ${a} s, six singles ${s} s"
    albums+=("$a") singles+=("$s")
done
python3 - "$work/album-result.json" "${albums[*]}" "${singles[*]}" "$(nproc)" <<'PY'
import json, statistics, sys
result = json.load(open(sys.argv[1]))
albums = [float(x) for x in sys.argv[2].split()]
singles = [float(x) for x in sys.argv[3].split()]
a, s = statistics.median(albums), statistics.median(singles)
print(f"medians: album {a:.3f} s, six singles {s:.3f} s, ratio {a / s:.3f} (goal <= 0.65; {sys.argv[4]} cores)")
print(f"album {result['albumLufs']:.2f} LUFS (target {result['targetLufs']}), gain {result['albumGainDb']:+.2f} dB, "
      f"spread {result['spreadBeforeGainLu']:.2f} LU before the gain, {result['spreadLu']:.2f} LU delivered")
for t in result["tracks"]:
    print(f"  {t['input'].split('/')[-1]:28} {t['lufs']:7.2f} LUFS  {t['truePeak']:6.2f} dBTP  gain {t['gainDb']:+.2f} dB")
PY
