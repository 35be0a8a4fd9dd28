#!/usr/bin/env bash
# Peak resident memory of "analyze" on sources at the 120,000,000-frame limit:
# a 16-bit stereo WAV and the same audio as FLAC, MP3 and M4A (AAC), which go
# through the FFmpeg decoder; and the refusal of a source one frame longer.
#
#   bench/memory-limit.sh [path/to/lathewise]      default: build/lathewise
#
# Needs about 1.5 GB free in the temporary folder, a few minutes for the
# encoders and GNU time (/usr/bin/time, Debian package "time"); everything it
# makes is deleted at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
binary="${1:-$root/build/lathewise}"
frames=120000000
rate=44100
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ff=(ffmpeg -hide_banner -loglevel error -nostdin -y)

# Noise at about -20 dBFS; -bitexact keeps the WAV header at 44 bytes, so the
# data size sits at byte 40 and the RIFF size at byte 4.
echo "making a $frames-frame stereo WAV..." >&2
"${ff[@]}" -f lavfi -i "anoisesrc=sample_rate=$rate:amplitude=0.1:seed=1" -ac 2 -af "atrim=end_sample=$frames" \
    -c:a pcm_s16le -bitexact "$work/limit.wav"

measure() # label file expected-event
{
    local label="$1" file="$2" expected="$3"
    printf '{"lock": "%s/job.lock", "input": "%s", "command": "analyze"}' "$work" "$file" > "$work/request.json"
    /usr/bin/time -v "$binary" "$work/request.json" > "$work/lines.txt" 2> "$work/time.txt" || true
    local last rss wall
    last="$(tail -n 1 "$work/lines.txt")"
    rss="$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")"
    wall="$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time.txt")"
    case "$last" in
        *"\"event\": \"$expected\""*) ;;
        *) echo "memory-limit: $label: expected an \"$expected\" line, got: $last" >&2; exit 1 ;;
    esac
    printf '%-34s peak RSS %7d MiB   wall %s   %s\n' "$label" "$((rss / 1024))" "$wall" "$(echo "$last" | cut -c1-110)"
}

size="$(stat -c %s "$work/limit.wav")"
[ "$size" -eq $((44 + frames * 4)) ] || { echo "memory-limit: unexpected WAV layout ($size bytes)" >&2; exit 1; }
echo "song buffer (two float channels): $((frames * 8 / 1048576)) MiB"
measure "WAV, 120,000,000 frames" "$work/limit.wav" result

# encoded label extension codec-options...: the limit's audio in another type, measured, then deleted.
encoded()
{
    local label="$1" extension="$2"
    shift 2
    echo "making the same audio as $label..." >&2
    "${ff[@]}" -i "$work/limit.wav" "$@" "$work/limit.$extension"
    measure "$label, 120,000,000 frames" "$work/limit.$extension" result
    rm -f "$work/limit.$extension"
}

encoded FLAC flac -c:a flac -compression_level 0
encoded MP3 mp3 -c:a libmp3lame -b:a 128k
encoded M4A m4a -c:a aac -b:a 128k

# One frame more: four more bytes of audio and both sizes in the header raised by 4.
le32() { printf "\\x$(printf '%02x' $(($1 & 255)))\\x$(printf '%02x' $((($1 >> 8) & 255)))\\x$(printf '%02x' $((($1 >> 16) & 255)))\\x$(printf '%02x' $((($1 >> 24) & 255)))"; }
head -c 4 /dev/zero >> "$work/limit.wav"
le32 $((36 + (frames + 1) * 4)) | dd of="$work/limit.wav" bs=1 seek=4 conv=notrunc status=none
le32 $(((frames + 1) * 4)) | dd of="$work/limit.wav" bs=1 seek=40 conv=notrunc status=none
measure "WAV, 120,000,001 frames (refused)" "$work/limit.wav" error

# The same as FLAC: STREAMINFO states the length, so it is refused before decoding.
"${ff[@]}" -i "$work/limit.wav" -c:a flac -compression_level 0 "$work/over.flac"
rm -f "$work/limit.wav"
measure "FLAC, 120,000,001 frames (refused)" "$work/over.flac" error
