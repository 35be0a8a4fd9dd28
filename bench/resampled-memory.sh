#!/usr/bin/env bash
# Peak resident memory and wall time of renders delivered at another sample
# rate, against the bound of a delivery at the source rate (two float copies
# of the source plus 64 MiB):
#   - an 11-minute 44.1 kHz song delivered at 44.1 kHz (the reference), and
#     asked at 192 kHz as WAV and FLAC, as MP3 (which stays at 44.1 kHz) and
#     as MP3 at 48 kHz (converted);
#   - a song at the 120,000,000-frame source limit asked at 192 kHz as WAV
#     (522,448,980 frames: within the one delivery limit, so delivered);
#   - the same song at 8 kHz asked at 48 kHz (720,000,000 frames: refused
#     before any work, by every kind alike).
# Loudness matching is on in every render.
#
#   bench/resampled-memory.sh [path/to/lathewise] [--quick]
#       default binary: build/lathewise; --quick leaves out the frame-limit
#       delivery, the one long case (minutes, and 3.6 GB of temporary files).
#
# Needs GNU time (/usr/bin/time, Debian package "time"); everything it makes
# is deleted at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
binary="${1:-$root/build/lathewise}"
quick="${2:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ff=(ffmpeg -hide_banner -loglevel error -nostdin -y)
# shellcheck source=bench-song.sh
source "$root/bench/bench-song.sh"

# render LABEL INPUT OUTPUT-EXTENSION SAMPLE-RATE EXPECTED-EVENT SOURCE-FRAMES
render()
{
    local label="$1" input="$2" extension="$3" rate="$4" expected="$5" frames="$6"
    local output="$work/master.$extension"
    rm -f "$output" "$work/master.json" "$output.txt"
    printf '{"lock": "%s/job.lock", "input": "%s", "command": "render", "output": "%s", "sampleRate": %s, "parameters": {"normalizeActive": true}}' \
        "$work" "$input" "$output" "$rate" > "$work/request.json"
    /usr/bin/time -v "$binary" "$work/request.json" > "$work/lines.txt" 2> "$work/time.txt" || true
    local last rss wall bound
    last="$(tail -n 1 "$work/lines.txt")"
    rss="$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")"
    wall="$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time.txt")"
    bound=$((frames * 16 / 1048576 + 64))
    case "$last" in
        *"\"event\": \"$expected\""*) ;;
        *) echo "resampled-memory: $label: expected a \"$expected\" line" >&2; failed=1 ;;
    esac
    printf '%-46s peak RSS %6d MiB (bound %5d)   wall %8s   %s\n' "$label" "$((rss / 1024))" "$bound" "$wall" \
        "$(echo "$last" | cut -c1-90)"
    rm -f "$output" "$work/master.json" "$output.txt"
}

failed=0
song_frames=$((660 * 44100))
synthesise_song "$work/song.wav" 660 44100
render "11 min 44.1 kHz -> WAV at 44.1 kHz" "$work/song.wav" wav 44100 result "$song_frames"
render "11 min 44.1 kHz -> WAV at 192 kHz" "$work/song.wav" wav 192000 result "$song_frames"
render "11 min 44.1 kHz -> FLAC at 192 kHz" "$work/song.wav" flac 192000 result "$song_frames"
render "11 min 44.1 kHz -> MP3 asked at 192 kHz (44.1)" "$work/song.wav" mp3 192000 result "$song_frames"
render "11 min 44.1 kHz -> MP3 at 48 kHz" "$work/song.wav" mp3 48000 result "$song_frames"
rm -f "$work/song.wav"

# The source limit at 8 kHz, 16-bit mono: 240 MB of noise.
limit=120000000
echo "making a $limit-frame 8 kHz WAV..." >&2
"${ff[@]}" -f lavfi -i "anoisesrc=sample_rate=8000:amplitude=0.1:seed=1" -af "atrim=end_sample=$limit" \
    -c:a pcm_s16le -bitexact "$work/limit8k.wav"
for extension in wav flac mp3 m4a; do
    render "$limit frames 8 kHz -> ${extension^^} at 48 kHz (refused)" "$work/limit8k.wav" "$extension" 48000 error \
        "$limit"
done
rm -f "$work/limit8k.wav"

[ "$quick" = "--quick" ] && exit "$failed"
echo "making a $limit-frame 44.1 kHz stereo WAV..." >&2
"${ff[@]}" -f lavfi -i "anoisesrc=sample_rate=44100:amplitude=0.1:seed=1" -ac 2 -af "atrim=end_sample=$limit" \
    -c:a pcm_s16le -bitexact "$work/limit.wav"
render "$limit frames 44.1 kHz -> WAV at 192 kHz" "$work/limit.wav" wav 192000 result "$limit"
exit "$failed"
