#!/usr/bin/env bash
# Reference matching judged from outside the engine. Fourteen pairs of full
# mixes (a song and the reference it should be brought to, never the same
# song), 30-second excerpts taken from 20 s in or later, at 44.1 or 48 kHz
# (ffmpeg's soxr resampler), as 24-bit WAV or encoded by the Debian encoders
# themselves (lame for MP3, flac, oggenc for Ogg Vorbis). For each pair:
#
# - "smart" with the reference suggests the settings, and "render" renders the
#   song with exactly those settings;
# - the song, the reference and the master are decoded by FFmpeg's command-line
#   decoder and measured by build/bench/reference-match-judge (libebur128 for
#   loudness and true peak, a sixteen-times FFT interpolation of the whole file
#   for the band-limited peak the ceiling is judged on, one FFTW transform of
#   the whole file for 28
#   third-octave bands, side over mid energy for the width), none of it the
#   engine's code;
# - the table shows the tonal distance song -> reference and master ->
#   reference (RMS of the smoothed difference of the loudness-normalised band
#   levels over the bands both files fill, dB; the master over the bands its
#   song was compared over; how many in the column "bands", before/after
#   when they differ) and how much it fell, the master's loudness against the
#   reference's (clamped to the target range, -30 .. -5 LUFS), its true peak
#   (TP, the interpolated one; TP128, libebur128's four-times reading, beside)
#   against the ceiling "smart" suggested, and the widths of song, reference
#   and master; the engine's own before/after figures beside. A note follows
#   for each master that fills a band its song leaves empty, with the
#   distance over every band the master fills.
#
# The goals: (a) the distance falls by at least 50 % on average and rises on no
# pair; (b) every master within 0.5 LU of the reference's loudness and its true
# peak at or below the ceiling (within the 0.02 dB the engine's own tests allow
# independent meters); (c) the width moves toward the reference's on
# every pair whose song and reference widths differ by more than 10 %. Then
# "smart" with a reference against "smart" without one on the same whole song,
# paired runs in alternating order, medians (goal: at most 2.0 times), for a
# song and reference both 24-bit WAV, both FLAC, and a FLAC song with an MP3
# reference.
#
#   bench/reference-match.sh [path/to/lathewise]
#
# The judge is built with the benchmarks (cmake --build build --target
# reference-match-judge) and found beside the program, in bench/.
# REFERENCE_RUNS sets the speed pairs per case (default 7). Needs ffmpeg, lame,
# flac, oggenc and python3; everything it makes is deleted at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
binary="$(realpath "${1:-$root/build/lathewise}")"
judge="$(realpath "$(dirname "$binary")/bench/reference-match-judge")"
runs="${REFERENCE_RUNS:-7}"
ogg="$root/.deps/songs-ogg/usr/share/games/fretsonfire/data/songs/sectoid"
mp3="$root/.deps/songs-mp3/usr/share/games/asc/music"
[ -d "$ogg" ] && [ -d "$mp3" ] || { echo "scripts/setup unpacks the songs into .deps" >&2; exit 1; }
[ -x "$judge" ] || { echo "build the judge first: cmake --build $(dirname "$binary") --target reference-match-judge" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ff=(ffmpeg -hide_banner -loglevel error -nostdin -y)

# Prints the file made. -bitexact keeps ffmpeg's LIST chunk out of the WAV,
# which flac would warn about.
make_clip() # name source offset rate format
{
    local name="$1" source="$2" offset="$3" rate="$4" format="$5" wav="$work/$1.wav"
    "${ff[@]}" -ss "$offset" -t 30 -i "$source" -map_metadata -1 -af "aresample=$rate:resampler=soxr" -ac 2 \
        -c:a pcm_s24le -fflags +bitexact -flags:a +bitexact "$wav" || return 1
    case "$format" in
        wav) ;;
        mp3) lame --quiet -b 320 "$wav" "$work/$name.mp3" || return 1 ;;
        flac) flac --silent -o "$work/$name.flac" "$wav" || return 1 ;;
        ogg) oggenc --quiet -q 6 -o "$work/$name.ogg" "$wav" || return 1 ;;
    esac
    [ "$format" = wav ] || rm "$wav"
    echo "$work/$name.$format"
}

# name | song: source, offset s, rate, format | reference: the same. The four
# Ogg mixes at 44.1 kHz and the three MP3 mixes at 22.05 kHz (nothing above
# 11 kHz, so their top bands are empty and not compared): the ballad, the
# orchestral piece, the metal and rock tracks and the synth tracks against one
# another, each song twice as the song and twice as the reference.
pairs="
metal-feelings|$ogg/Metal madness/song.ogg|20|44100|wav|$ogg/Feelings/song.ogg|20|44100|flac
feelings-war|$ogg/Feelings/song.ogg|20|48000|flac|$ogg/War of freedom/song.ogg|20|48000|wav
war-metal|$ogg/War of freedom/song.ogg|20|48000|ogg|$ogg/Metal madness/song.ogg|20|48000|mp3
escape-feelings|$ogg/Escape from chaosland/song.ogg|20|44100|mp3|$ogg/Feelings/song.ogg|90|44100|ogg
feelings-frontiers|$ogg/Feelings/song.ogg|150|44100|wav|$mp3/frontiers.mp3|90|44100|wav
frontiers-machine|$mp3/frontiers.mp3|90|44100|mp3|$mp3/machine_wars.mp3|90|44100|wav
strike-frontiers|$mp3/time_to_strike.mp3|20|48000|wav|$mp3/frontiers.mp3|20|48000|ogg
metal-strike|$ogg/Metal madness/song.ogg|90|44100|flac|$mp3/time_to_strike.mp3|90|44100|mp3
machine-war|$mp3/machine_wars.mp3|20|48000|ogg|$ogg/War of freedom/song.ogg|90|48000|flac
war-escape|$ogg/War of freedom/song.ogg|120|48000|wav|$ogg/Escape from chaosland/song.ogg|90|44100|mp3
escape-strike|$ogg/Escape from chaosland/song.ogg|150|44100|ogg|$mp3/time_to_strike.mp3|150|48000|wav
frontiers-escape|$mp3/frontiers.mp3|150|48000|flac|$ogg/Escape from chaosland/song.ogg|20|48000|flac
machine-metal|$mp3/machine_wars.mp3|150|44100|wav|$ogg/Metal madness/song.ogg|90|44100|ogg
strike-machine|$mp3/time_to_strike.mp3|90|48000|mp3|$mp3/machine_wars.mp3|20|48000|flac
"
echo "making the pairs' excerpts..." >&2
: > "$work/pairs.txt"
while IFS='|' read -r name song song_at song_rate song_format ref ref_at ref_rate ref_format; do
    [ -n "$name" ] || continue
    song_file="$(make_clip "$name-song" "$song" "$song_at" "$song_rate" "$song_format")"
    ref_file="$(make_clip "$name-ref" "$ref" "$ref_at" "$ref_rate" "$ref_format")"
    printf '%s|%s|%s|%s|%s\n' "$name" "$song_file" "$song_rate" "$ref_file" "$ref_rate" >> "$work/pairs.txt"
done <<< "$pairs"
# The speed figure's song, whole (206 s), and a reference as long as it, so
# that the reference's cost is that of measuring one more song of this length:
# as 24-bit WAV, as FLAC, and the reference as MP3 (decoded as it opens).
"${ff[@]}" -i "$ogg/Escape from chaosland/song.ogg" -ac 2 -c:a pcm_s24le -fflags +bitexact -flags:a +bitexact \
    "$work/speed-song.wav"
"${ff[@]}" -i "$ogg/Feelings/song.ogg" -t 206.222 -ac 2 -c:a pcm_s24le -fflags +bitexact -flags:a +bitexact \
    "$work/speed-ref.wav"
flac --silent -o "$work/speed-song.flac" "$work/speed-song.wav"
flac --silent -o "$work/speed-ref.flac" "$work/speed-ref.wav"
lame --quiet -b 320 "$work/speed-ref.wav" "$work/speed-ref.mp3"

python3 - "$work" "$binary" "$judge" "$runs" <<'EOF'
import json, os, statistics, subprocess, sys, time

work, binary, judge, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
kLoudnessToleranceLu = 0.5
kTargetRangeLufs = (-30.0, -5.0)
kWidthDifference = 0.10
kMaxBandGainDb = 6.0
# The engine's own tests hold a delivered master to its ceiling on independent
# meters (libebur128, a 32x FFT interpolation) within this, dB: its precise
# meter reads within 0.05 dB of the ideal peak.
kPeakToleranceDb = 0.02

def request(name, fields):
    """Runs one request; its last line (the result or the error) and its wall seconds."""
    path = f"{work}/{name}.json"
    json.dump(dict({"lock": f"{work}/job.lock"}, **fields), open(path, "w"))
    start = time.perf_counter()
    done = subprocess.run([binary, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    lines = done.stdout.decode().splitlines()
    try:
        last = json.loads(lines[-1])
    except (IndexError, ValueError):
        last = {"event": "error", "message": f"no result line (exit {done.returncode})",
                "detail": done.stderr.decode()[-300:]}
    return last, wall

def decoded(path):
    """The file as FFmpeg's command-line decoder gives it: stereo float32 PCM, and its rate."""
    rate = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                           "stream=sample_rate", "-of", "csv=p=0", path],
                          stdout=subprocess.PIPE, check=True).stdout.decode().strip()
    pcm = f"{path}.f32"
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", path,
                    "-f", "f32le", "-ac", "2", pcm], check=True)
    return pcm, rate

def judged(a, b):
    out = subprocess.run([judge, a[0], a[1], b[0], b[1]], stdout=subprocess.PIPE, check=True)
    return json.loads(out.stdout)

def label(path, rate):
    return f"{os.path.splitext(path)[1][1:]} {int(rate) / 1000:g}"

def fmt(value, pattern):
    return "-" if value is None else format(value, pattern)

def clamped(lufs):
    return min(max(lufs, kTargetRangeLufs[0]), kTargetRangeLufs[1])

def distance_over(a, b, bands):
    """The judge's distance of levels a against b over the given bands only, smoothed within them."""
    difference = [a[i] - b[i] if i in bands else None for i in range(len(a))]
    smoothed = []
    for i in sorted(bands):
        taps = [(w, difference[j]) for w, j in ((0.25, i - 1), (0.5, i), (0.25, i + 1))
                if 0 <= j < len(a) and difference[j] is not None]
        smoothed.append(sum(w * d for w, d in taps) / sum(w for w, _ in taps))
    return (sum(d * d for d in smoothed) / len(smoothed)) ** 0.5

rows, failures = [], []
pairs = [line.rstrip("\n").split("|") for line in open(f"{work}/pairs.txt")]
print(f"{len(pairs)} pairs, 30 s excerpts; distances and loudness by the judge (FFmpeg decoder, FFTW, libebur128),")
print("the engine's own figures in the 'engine' columns\n")
print(f"{'pair':<20}{'song -> ref':<23}{'distance dB':>13}{'fell':>7}{'bands':>6}{'engine dB':>13}"
      f"{'dL LU':>7}{'engine':>7}{'TP':>7}{'TP128':>7}{'ceil':>6}{'margin':>7}  {'width song/ref/master':<22}{'toward':>6}")
for number, (name, song, song_rate, ref, ref_rate) in enumerate(pairs, 1):
    smart, _ = request(f"{name}-smart", {"input": song, "reference": ref, "command": "smart"})
    if smart.get("event") != "result":
        failures.append(f"{name}: smart: {smart.get('message')} {smart.get('detail') or ''}")
        print(f"{name:<20}smart failed: {smart.get('message')}", flush=True)
        continue
    if "reference" not in smart:
        sys.exit(f"{binary} answers \"smart\" without a \"reference\" object: this build does not match references")
    params = smart["parameters"]
    master = f"{work}/pair{number}-master.wav"
    render, _ = request(f"{name}-render", {"input": song, "reference": ref, "command": "render",
                                           "output": master, "parameters": params})
    if render.get("event") != "result":
        failures.append(f"{name}: render: {render.get('message')} {render.get('detail') or ''}")
        print(f"{name:<20}render failed: {render.get('message')}", flush=True)
        continue
    engine = (render.get("outcome") or {}).get("reference") or {}
    s, r, m = decoded(song), decoded(ref), decoded(master)
    before, after = judged(s, r), judged(m, r)
    song_fig, ref_fig, master_fig = before["a"], before["b"], after["a"]
    # The master is compared over the bands its song was compared over (what
    # its stages add where the song held nothing counts neither way).
    song_bands = {i for i, d in enumerate(before["tonalCurveDb"]) if d is not None}
    after_bands = {i for i, d in enumerate(after["tonalCurveDb"]) if d is not None} & song_bands
    d0 = before["tonalDistanceDb"]
    d1 = distance_over(master_fig["bandsDb"], ref_fig["bandsDb"], after_bands) if after_bands else None
    if d0 is None or d1 is None:
        failures.append(f"{name}: the judge found no band both files fill")
        print(f"{name:<20}no band in common", flush=True)
        continue
    ceiling = params["ceilingDb"]
    widths = (song_fig["width"], ref_fig["width"], master_fig["width"])
    differ = abs(widths[0] - widths[1]) > kWidthDifference * widths[1]
    toward = abs(widths[2] - widths[1]) < abs(widths[0] - widths[1])
    row = {"name": name, "before": d0, "after": d1, "fell": 100.0 * (d0 - d1) / d0 if d0 > 0 else 0.0,
           "loudness": master_fig["integratedLufs"] - clamped(ref_fig["integratedLufs"]),
           "peak": master_fig["idealPeakDbtp"], "ebur128Peak": master_fig["truePeakDbtp"], "ceiling": ceiling,
           "margin": ceiling - master_fig["idealPeakDbtp"],
           "widths": widths, "differ": differ, "toward": toward,
           "bands": (before["comparedBands"], after["comparedBands"]),
           "levels": (master_fig["bandsDb"], ref_fig["bandsDb"]),
           "curves": (before["tonalCurveDb"], after["tonalCurveDb"]), "centres": before["bandCentresHz"],
           "allBands": after["tonalDistanceDb"]}
    rows.append(row)
    bands = f"{row['bands'][0]}" if row["bands"][0] == row["bands"][1] else f"{row['bands'][0]}/{row['bands'][1]}"
    print(f"{name:<20}{label(song, song_rate) + ' -> ' + label(ref, ref_rate):<23}"
          f"{d0:>6.2f} ->{d1:>5.2f}{row['fell']:>6.0f}%{bands:>6}"
          f"{fmt(engine.get('tonalDistanceBeforeDb'), '6.2f'):>6} ->{fmt(engine.get('tonalDistanceAfterDb'), '5.2f'):>5}"
          f"{row['loudness']:>+7.2f}{fmt(engine.get('loudnessDifferenceLu'), '+.2f'):>7}"
          f"{row['peak']:>7.2f}{row['ebur128Peak']:>7.2f}{ceiling:>6.1f}{row['margin']:>7.2f}  "
          f"{widths[0]:.3f}/{widths[1]:.3f}/{widths[2]:.3f}    "
          f"{('yes' if toward else 'NO') if differ else '-':>6}", flush=True)

if not rows:
    sys.exit("no pair was rendered:\n" + "\n".join(failures))
fell = [row["fell"] for row in rows]
# What the limits allow at best: every band corrected by up to the 6 dB no EQ
# band may exceed (and no stack of bands either), the rest left.
def bound(curve):
    kept = [max(0.0, abs(d) - kMaxBandGainDb) for d in curve if d is not None]
    return (sum(d * d for d in kept) / len(kept)) ** 0.5
bounds = [100.0 * (row["before"] - bound(row["curves"][0])) / row["before"] for row in rows]
print("\nthe most the +-6 dB limit allows, per pair (the distance fell by at most): "
      + ", ".join(f"{row['name']} {b:.0f} %" for row, b in zip(rows, bounds))
      + f"; on average {statistics.mean(bounds):.1f} %")
worst = min(rows, key=lambda row: row["fell"])
print(f"\ndistance fell by {statistics.mean(fell):.1f} % on average, median {statistics.median(fell):.1f} %; "
      f"worst pair {worst['name']} ({worst['before']:.2f} -> {worst['after']:.2f} dB, {worst['fell']:.0f} %)")
risen = [row["name"] for row in rows if row["after"] > row["before"]]
goal_a = statistics.mean(fell) >= 50.0 and not risen and not failures
loud = max(rows, key=lambda row: abs(row["loudness"]))
tight = min(rows, key=lambda row: row["margin"])
goal_b = all(abs(row["loudness"]) <= kLoudnessToleranceLu and row["margin"] >= -kPeakToleranceDb
             for row in rows) and not failures
missed = [row["name"] for row in rows if row["differ"] and not row["toward"]]
goal_c = not missed and not failures
print(f"(a) distance falls >= 50 % on average and rises on no pair: {'PASS' if goal_a else 'FAIL'}"
      + (f" (rose: {', '.join(risen)})" if risen else ""))
print(f"(b) loudness within {kLoudnessToleranceLu} LU and true peak <= ceiling (+{kPeakToleranceDb} dB): "
      f"{'PASS' if goal_b else 'FAIL'} "
      f"(largest loudness difference {loud['loudness']:+.2f} LU on {loud['name']}; "
      f"smallest ceiling margin {tight['margin']:.2f} dB on {tight['name']})")
print(f"(c) width moves toward the reference where they differ by > {kWidthDifference:.0%}: "
      f"{'PASS' if goal_c else 'FAIL'} ({sum(row['differ'] for row in rows)} such pairs"
      + (f"; not toward: {', '.join(missed)})" if missed else ")"))
for failure in failures:
    print(f"failed: {failure}")

# A master whose processing lifts a band the song left empty is compared
# without it: said here, with the judge's own distance over every band the
# master and the reference fill beside.
for row in rows:
    song_bands = {i for i, d in enumerate(row["curves"][0]) if d is not None}
    filled = [i for i, d in enumerate(row["curves"][1]) if d is not None and i not in song_bands]
    if filled:
        print(f"note: {row['name']}: the master fills "
              + ", ".join(f"{row['centres'][i]:.0f} Hz ({row['levels'][0][i]:+.1f} dB, the reference "
                          f"{row['levels'][1][i]:+.1f})" for i in filled)
              + f", which the song leaves empty; over every band the master fills the distance after is "
              f"{row['allBands']:.2f} dB")

print(f"\nthe worst pair's smoothed curve per band (Hz: song less reference > master less reference, dB; "
      f"- where a file leaves the band empty), {worst['name']}:")
print("  ".join(f"{c:g}:{fmt(b, '+.1f')}>{fmt(a, '+.1f')}" for c, b, a in zip(worst["centres"], *worst["curves"])))

# The speed figure: the same whole song, "smart" with the reference and without,
# alternating which goes first, for each pair of formats.
print(f"\n\"smart\" on a whole song (206 s, 44.1 kHz) with a reference as long, and without, "
      f"{runs} pairs each, medians:")
for case, song, ref in (("24-bit WAV song, 24-bit WAV reference", "speed-song.wav", "speed-ref.wav"),
                        ("FLAC song, FLAC reference", "speed-song.flac", "speed-ref.flac"),
                        ("FLAC song, MP3 reference (320 kb/s)", "speed-song.flac", "speed-ref.mp3")):
    times = {"with": [], "without": []}
    for r in range(runs):
        for who in (["with", "without"] if r % 2 == 0 else ["without", "with"]):
            fields = {"input": f"{work}/{song}", "command": "smart"}
            if who == "with":
                fields["reference"] = f"{work}/{ref}"
            result, wall = request("speed", fields)
            if result.get("event") != "result":
                sys.exit(f"smart {who} a reference ({case}) failed: {result.get('message')}")
            times[who].append(wall)
    with_ref, without = statistics.median(times["with"]), statistics.median(times["without"])
    ratio = with_ref / without
    print(f"  {case:<38} with {with_ref:.2f} s, without {without:.2f} s, ratio {ratio:.2f} (goal <= 2.0): "
          f"{'PASS' if ratio <= 2.0 else 'FAIL'}", flush=True)
EOF
