#!/usr/bin/env bash
# One render delivering four forms of a master (24-bit WAV, 16-bit WAV at
# 44.1 kHz, MP3 and M4A at their first qualities) against the four single
# exports of the same files, on a real song: "Escape from chaosland" from the
# game-music package scripts/setup unpacks under .deps/, made into a 48 kHz
# WAV (so the CD delivery converts), loudness matching on. Paired runs,
# alternating which way goes first; prints each pair, the medians and their
# ratio (below 1: the release is faster). Then each way runs once more on its
# own under GNU time for its peak resident memory.
#
#   bench/release-speed.sh [PAIRS] [path/to/ReleaseExportBench]
#       default: 3 pairs, build/bench/ReleaseExportBench
#
# The benchmark is built with the benches:
#   LATHEWISE_BUILD_DIR=$PWD/build scripts/setup -DLATHEWISE_BUILD_BENCH=ON
#   cmake --build build --target ReleaseExportBench
# Needs ffmpeg and GNU time (/usr/bin/time; Debian packages); everything it
# makes is deleted at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
pairs="${1:-3}"
bench="$(realpath "${2:-$root/build/bench/ReleaseExportBench}")"
song="$root/.deps/songs-ogg/usr/share/games/fretsonfire/data/songs/sectoid/Escape from chaosland/song.ogg"
[ -f "$song" ] || { echo "scripts/setup unpacks the songs into .deps" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

ffmpeg -hide_banner -nostdin -y -loglevel error -i "$song" -ac 2 -ar 48000 -c:a pcm_s24le "$work/song.wav"
"$bench" "$work/song.wav" "$pairs"
for mode in release singles; do
    /usr/bin/time -v "$bench" "$work/song.wav" 1 "Punchy Streaming Master" "$mode" > /dev/null 2> "$work/time.txt"
    rss="$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")"
    printf '%-8s peak RSS %5d MiB\n' "$mode" "$((rss / 1024))"
done
