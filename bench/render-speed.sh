#!/usr/bin/env bash
# Whole-process render speed: a synthetic three-minute stereo 44.1 kHz song is
# rendered by lathewise with loudness matching on for three built-in presets
# (their settings taken from `lathewise --catalog`), and the same song goes
# through ffmpeg's two-pass loudnorm (the first pass measures, the second
# applies the measured values) and alimiter to the same target and ceiling.
# Prints each wall time as a multiple of real time and lathewise's time as a
# ratio of ffmpeg's (below 1 means lathewise is faster).
#
#   bench/render-speed.sh [path/to/lathewise]      default: build/lathewise
#
# Needs ffmpeg and python3 (both Debian packages); everything it makes is
# deleted at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
binary="$(realpath "${1:-$root/build/lathewise}")"
song_sec=180
rate=44100
presets=("Punchy Streaming Master" "Warm Tape Master" "GENRE / EDM + Loud")
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ff=(ffmpeg -hide_banner -nostdin -y)

now() { date +%s.%N; }
elapsed() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.3f}')" "$1" "$2"; }

source "$root/bench/bench-song.sh"
synthesise_song "$work/song.wav" "$song_sec" "$rate"

"$binary" --catalog > "$work/catalog.json"

total_lw=0
total_ff=0
index=0
for preset in "${presets[@]}"; do
    index=$((index + 1))
    # The preset's settings with loudness matching switched on.
    read -r target ceiling < <(python3 - "$work/catalog.json" "$preset" "$work/params$index.json" <<'EOF'
import json, sys
catalog = json.load(open(sys.argv[1]))
params = next(p["parameters"] for p in catalog["presets"] if p["name"] == sys.argv[2])
params["normalizeActive"] = True
json.dump(params, open(sys.argv[3], "w"))
print(params["targetLufs"], params["ceilingDb"])
EOF
)
    python3 - "$work" "$index" "$preset" <<'EOF'
import json, sys
work, index, preset = sys.argv[1], sys.argv[2], sys.argv[3]
request = {"lock": f"{work}/job.lock", "input": f"{work}/song.wav", "command": "render",
           "output": f"{work}/master{index}.wav", "presetName": preset,
           "parameters": json.load(open(f"{work}/params{index}.json"))}
json.dump(request, open(f"{work}/request{index}.json", "w"))
EOF

    start=$(now)
    "$binary" "$work/request$index.json" > "$work/lines$index.txt"
    lw=$(elapsed "$start" "$(now)")
    tail -n 1 "$work/lines$index.txt" | grep -q '"event": *"result"' || {
        echo "lathewise failed for $preset:" >&2; tail -n 2 "$work/lines$index.txt" >&2; exit 1; }

    # Two-pass loudnorm to the same integrated target and true-peak ceiling,
    # then alimiter at the ceiling, delivered as 24-bit WAV at the source rate.
    start=$(now)
    "${ff[@]}" -i "$work/song.wav" -af "loudnorm=I=${target}:TP=${ceiling}:LRA=11:print_format=json" \
        -f null - 2> "$work/pass1-$index.txt"
    measured=$(python3 - "$work/pass1-$index.txt" <<'EOF'
import json, re, sys
text = open(sys.argv[1]).read()
m = json.loads(re.findall(r"\{[^{}]*\}", text)[-1])
print(f"measured_I={m['input_i']}:measured_TP={m['input_tp']}:measured_LRA={m['input_lra']}:"
      f"measured_thresh={m['input_thresh']}:offset={m['target_offset']}")
EOF
)
    limit=$(python3 -c "import sys; print(f'{10 ** (float(sys.argv[1]) / 20):.6f}')" "$ceiling")
    "${ff[@]}" -loglevel error -i "$work/song.wav" \
        -af "loudnorm=I=${target}:TP=${ceiling}:LRA=11:${measured}:linear=true,alimiter=limit=${limit}:level=false,aformat=sample_rates=${rate}:channel_layouts=stereo" \
        -c:a pcm_s24le "$work/ffmpeg$index.wav"
    fw=$(elapsed "$start" "$(now)")

    python3 -c "
import sys
lw, fw, song = float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
print(f'{sys.argv[1]:<26} lathewise {lw:7.2f} s ({song / lw:6.1f}x real time)   '
      f'ffmpeg two-pass {fw:7.2f} s ({song / fw:6.1f}x)   ratio {lw / fw:5.2f}')
" "$preset" "$lw" "$fw" "$song_sec"
    total_lw=$(python3 -c "import sys; print(float(sys.argv[1]) + float(sys.argv[2]))" "$total_lw" "$lw")
    total_ff=$(python3 -c "import sys; print(float(sys.argv[1]) + float(sys.argv[2]))" "$total_ff" "$fw")
done

python3 -c "
import sys
lw, fw, song, n = float(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
print(f'{\"all three\":<26} lathewise {lw:7.2f} s ({n * song / lw:6.1f}x real time)   '
      f'ffmpeg two-pass {fw:7.2f} s ({n * song / fw:6.1f}x)   ratio {lw / fw:5.2f}')
" "$total_lw" "$total_ff" "$song_sec" "${#presets[@]}"
