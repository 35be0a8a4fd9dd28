#!/usr/bin/env bash
# Peak resident memory of verifying a long delivered FLAC at 192 kHz, decoded
# block by block as it is measured and decoded whole first, each way in its
# own process: 10 minutes (115,200,000 frames, which the whole decode still
# holds) and 11 minutes (126,720,000 frames, an 11-minute song delivered at
# 192 kHz, beyond what the whole decode holds).
#
#   bench/verify-memory.sh [path/to/build]      default: build
#
# Needs about 1 GB free in the temporary folder and some minutes; the files
# it makes are deleted at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
bench="$build/bench/DeliveryVerifierMemoryBench"
rate=192000
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ff=(ffmpeg -hide_banner -loglevel error -nostdin -y)

for minutes in 10 11; do
    frames=$((minutes * 60 * rate))
    echo "making $minutes minutes of 24-bit stereo FLAC at $rate Hz ($frames frames)..." >&2
    # Two tones under a little noise: music-like in size once compressed.
    "${ff[@]}" -f lavfi -i "sine=frequency=997:sample_rate=$rate" -f lavfi -i "sine=frequency=1499:sample_rate=$rate" \
        -f lavfi -i "anoisesrc=sample_rate=$rate:amplitude=0.003:seed=1" \
        -filter_complex "[0][2]amix=inputs=2:normalize=0[l];[1][2]amix=inputs=2:normalize=0[r];[l][r]join=inputs=2:channel_layout=stereo,atrim=end_sample=$frames" \
        -c:a flac -sample_fmt s32 -compression_level 0 "$work/long.flac"
    echo "FLAC, $minutes min at 192 kHz: $(du -m "$work/long.flac" | cut -f1) MB; two float copies: $((frames * 8 / 1048576)) MiB" 
    "$bench" "$work/long.flac" "$rate" "$frames" sequential || true
    "$bench" "$work/long.flac" "$rate" "$frames" whole || true
    rm -f "$work/long.flac"
done
