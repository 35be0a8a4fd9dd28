#!/usr/bin/env bash
# Encoding speed of the encoded deliveries: a synthetic three-minute stereo
# 44.1 kHz song is rendered by lathewise as a 24-bit WAV, as an MP3 at 320 kbps
# and as an M4A at 256 kbps (the same settings, loudness matching off), and the
# WAV master is encoded by FFmpeg's command line to the same MP3 and AAC. The
# encoding step of lathewise is its MP3 (M4A) run less its WAV run: encoding,
# the encoder's file and the decodes that verify and measure it. Each is the
# fastest of three runs; prints the times and the ratio of lathewise's
# encoding step to FFmpeg's encode (at most 1.2 is the goal), by wall time and
# by processor time (user + system, which other work on a busy machine does
# not inflate).
#
#   bench/encode-speed.sh [path/to/lathewise]      default: build/lathewise
#
# Needs ffmpeg and python3 (both Debian packages); everything it makes is
# deleted at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
binary="$(realpath "${1:-$root/build/lathewise}")"
song_sec=180
rate=44100
runs=3
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ff=(ffmpeg -hide_banner -nostdin -loglevel error -y)

# Runs a command; prints its wall and processor seconds.
timed() {
    python3 - "$@" <<'PY'
import resource, subprocess, sys, time
start = time.monotonic()
subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL)
wall = time.monotonic() - start
usage = resource.getrusage(resource.RUSAGE_CHILDREN)
print(f"{wall} {usage.ru_utime + usage.ru_stime}")
PY
}

source "$root/bench/bench-song.sh"
synthesise_song "$work/song.wav" "$song_sec" "$rate"

# One lathewise render to output; prints its wall and processor seconds.
render() {
    local output="$1" quality="$2"
    rm -f "$output" "$output.txt" "${output%.*}.json"
    python3 - "$work" "$output" "$quality" > "$work/request.json" <<'PY'
import json, sys
work, output, quality = sys.argv[1], sys.argv[2], int(sys.argv[3])
print(json.dumps({"lock": f"{work}/job.lock", "input": f"{work}/song.wav", "command": "render",
                  "output": output, "quality": quality, "parameters": {"normalizeActive": False}}))
PY
    timed "$binary" "$work/request.json"
    [ -f "$output" ] || { echo "lathewise did not deliver $output" >&2; exit 1; }
}

# One FFmpeg encode of the WAV master; prints its wall and processor seconds.
encode() {
    local output="$1"; shift
    timed "${ff[@]}" -i "$work/master.wav" "$@" "$output"
}

wav=() mp3=() m4a=() ffmp3=() ffaac=()
for run in $(seq "$runs"); do
    echo "run $run of $runs..." >&2
    wav+=("$(render "$work/master.wav" 0)")
    mp3+=("$(render "$work/master.mp3" 0)")
    m4a+=("$(render "$work/master.m4a" 0)")
    ffmp3+=("$(encode "$work/ffmpeg.mp3" -c:a libmp3lame -b:a 320k)")
    ffaac+=("$(encode "$work/ffmpeg.m4a" -c:a aac -b:a 256k)")
done

python3 - "$song_sec" "${wav[*]}" "${mp3[*]}" "${m4a[*]}" "${ffmp3[*]}" "${ffaac[*]}" <<'PY'
import sys
song = float(sys.argv[1])
def fastest(runs, which):
    values = [float(x) for x in runs.split()]
    return min(values[which::2])
for which, clock in ((0, "wall"), (1, "processor")):
    wav, mp3, m4a, ffmp3, ffaac = (fastest(r, which) for r in sys.argv[2:])
    print(f"{clock} time: lathewise WAV 24-bit {wav:6.2f} s ({song / wav:5.1f}x real time)")
    for name, whole, ffmpeg in (("MP3 320 kbps", mp3, ffmp3), ("M4A 256 kbps", m4a, ffaac)):
        step = whole - wav
        print(f"  lathewise {name} {whole:6.2f} s, encoding step {step:6.2f} s; "
              f"ffmpeg encode {ffmpeg:6.2f} s; ratio {step / ffmpeg:5.2f}")
PY
