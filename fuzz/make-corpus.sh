#!/usr/bin/env bash
# Makes the audio seeds of AudioLoaderFuzzer with Debian's ffmpeg (and oggenc, lame): one short,
# tiny file per type the loader knows, each prefixed with the byte that makes
# the target pick its extension (the index in FuzzEntryPoints::loaderExtensions:
# wav 0, aiff 1, flac 2, ogg 3, mp3 4, m4a 5, aif 6, bwf 7, opus 8, caf 9,
# aac 10, mp4 11). The text seeds of the other targets are written by hand.
# Run once from anywhere; the results are committed next to this script.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/corpus/AudioLoaderFuzzer"
mkdir -p "$out"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
ff=(ffmpeg -hide_banner -loglevel error -nostdin -y)

# 30 ms of a 440 Hz / 660 Hz stereo sine at 8 kHz, or mono.
stereo=(-filter_complex "sine=frequency=440:sample_rate=8000:duration=0.03[l];sine=frequency=660:sample_rate=8000:duration=0.03[r];[l][r]join=inputs=2:channel_layout=stereo[out]" -map "[out]")
mono=(-f lavfi -i "sine=frequency=440:sample_rate=8000:duration=0.03")
tags=(-metadata title="Harbour Lights" -metadata artist="Mara Quill")

seed() # index name ffmpeg-arguments...
{
    local index="$1" name="$2"
    shift 2
    local ext="${name##*.}"
    "${ff[@]}" "$@" "$tmp/file.$ext"
    { printf "\\x$(printf '%02x' "$index")"; cat "$tmp/file.$ext"; } > "$out/$name"
}

seed 0 stereo-16.wav "${stereo[@]}" -c:a pcm_s16le "${tags[@]}"
seed 0 mono-24.wav "${mono[@]}" -c:a pcm_s24le
seed 0 stereo-float.wav "${stereo[@]}" -c:a pcm_f32le
seed 0 mono-u8.wav "${mono[@]}" -c:a pcm_u8
seed 1 stereo-16.aiff "${stereo[@]}" -c:a pcm_s16be "${tags[@]}"
seed 6 mono-24.aif "${mono[@]}" -c:a pcm_s24be
seed 2 stereo.flac "${stereo[@]}" -c:a flac "${tags[@]}"
seed 3 stereo.ogg -f lavfi -i "sine=frequency=440:sample_rate=22050:duration=0.05" -ac 2 -c:a libvorbis -q:a 0 "${tags[@]}"
seed 4 stereo.mp3 "${stereo[@]}" -c:a libmp3lame -b:a 32k "${tags[@]}"
seed 5 stereo.m4a "${stereo[@]}" -c:a aac -b:a 24k "${tags[@]}"
seed 8 mono.opus "${mono[@]}" -c:a libopus -b:a 16k
seed 9 stereo.caf "${stereo[@]}" -c:a pcm_s16le
seed 10 mono.aac "${mono[@]}" -c:a aac -b:a 16k

# Layouts of other encoders the container checks walk: a Vorbis stream whose
# audio lies on one Ogg page (oggenc), an MP3 without a Xing frame (lame -t),
# and ALAC in MP4 (sample tables without an edit list).
made() # index name file: a seed from a file another tool wrote
{
    { printf "\\x$(printf '%02x' "$1")"; cat "$3"; } > "$out/$2"
}
"${ff[@]}" "${stereo[@]}" -c:a pcm_s16le "$tmp/source.wav"
oggenc -Q -q 0 -o "$tmp/one-page.ogg" "$tmp/source.wav"
made 3 stereo-one-page.ogg "$tmp/one-page.ogg"
lame --quiet -t -b 32 "$tmp/source.wav" "$tmp/no-xing.mp3"
made 4 stereo-no-xing.mp3 "$tmp/no-xing.mp3"
seed 5 stereo-alac.m4a "${stereo[@]}" -c:a alac
