#!/usr/bin/env bash
# The render and analysis panel: three real songs (44.1, 48 and 96 kHz, 24-bit
# WAV and FLAC made from the Ogg songs in .deps/ with ffmpeg's soxr resampler)
# x three presets with loudness matching on, in one run:
#
# - matched render, whole process, against FFmpeg's two-pass chain (loudnorm
#   measuring pass, then loudnorm with the measured values and alimiter at the
#   ceiling, 24-bit WAV at the source rate); paired runs in alternating order,
#   medians, and their ratio (at most 0.40 is the goal: lathewise takes at most
#   0.4 of FFmpeg's time);
# - the matched render against one whole-chain pass of the same song and
#   settings (build/bench/chain-pass: the pass alone, timed inside its
#   process, with the song already loaded), in the same rotation: at most 1.6
#   is the goal, so that the chain is the cost and not the passes around it;
# - peak resident memory of the render against the bound of twice the song as
#   two float channels plus 64 MiB;
# - "analyze" against a libebur128 program (build/bench/ebur128-analyze:
#   integrated loudness, range, sample and true peak) on the WAV and the FLAC
#   file, whole process, paired medians, as a speed ratio (at least 3 is the goal).
#
#   bench/render-panel.sh [path/to/lathewise [path/to/baseline-lathewise]]
#
# A baseline binary (an earlier build) is run in the same rotation and shown
# beside, so before and after are measured side by side; its pass is timed
# by the chain-pass beside it (BASELINE/../bench/chain-pass) when there is
# one. PANEL_RUNS sets the pairs per cell (default 3). Needs ffmpeg, python3
# and GNU time; everything it makes is deleted at the end. On a shared
# machine the ratios are what counts, not the seconds.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
binary="$(realpath "${1:-$root/build/lathewise}")"
baseline="${2:+$(realpath "$2")}"
ebur="$(realpath "$(dirname "$binary")/bench/ebur128-analyze")"
pass="$(realpath "$(dirname "$binary")/bench/chain-pass")"
basepass=""
if [ -n "$baseline" ] && [ -x "$(dirname "$baseline")/bench/chain-pass" ]; then
    basepass="$(realpath "$(dirname "$baseline")/bench/chain-pass")"
fi
runs="${PANEL_RUNS:-3}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
songs="$root/.deps/songs-ogg/usr/share/games/fretsonfire/data/songs/sectoid"
ff=(ffmpeg -hide_banner -loglevel error -nostdin -y)

make_song() # name ogg rate seconds
{
    "${ff[@]}" -i "$songs/$2/song.ogg" -t "$4" -af "aresample=$3:resampler=soxr" -c:a pcm_s24le "$work/$1.wav"
    "${ff[@]}" -i "$work/$1.wav" -c:a flac "$work/$1.flac"
}
echo "making the panel's songs..." >&2
make_song s44 "Escape from chaosland" 44100 206
make_song s48 "Feelings" 48000 224
make_song s96 "War of freedom" 96000 175
"$binary" --catalog > "$work/catalog.json"

python3 - "$work" "$binary" "$baseline" "$ebur" "$runs" "$pass" "$basepass" <<'EOF'
import json, os, re, statistics, subprocess, sys, time

work, binary, baseline, ebur, runs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
chain_pass, base_pass = sys.argv[6], sys.argv[7]
catalog = json.load(open(f"{work}/catalog.json"))
songs = [("s44", 44100), ("s48", 48000), ("s96", 96000)]
presets = [("GENRE / EDM + Loud", -11.0), ("Warm Tape Master", None), ("Punchy Streaming Master", None)]

def timed(cmd, **kw):
    """Wall seconds and peak resident KiB of one whole process."""
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", f"{work}/rss.txt"] + cmd,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
    wall = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"failed: {' '.join(cmd)}\n{done.stdout.decode()[-400:]}{done.stderr.decode()[-400:]}")
    return wall, int(open(f"{work}/rss.txt").read().split()[-1]), done.stdout.decode()

def song_frames(song):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_packets", "-show_entries", "stream=duration_ts",
                          "-of", "csv=p=0", f"{work}/{song}.wav"], stdout=subprocess.PIPE).stdout.decode()
    return int(out.strip())

def settings_for(preset, target):
    params = dict(next(p["parameters"] for p in catalog["presets"] if p["name"] == preset))
    params["normalizeActive"] = True
    if target is not None:
        params["targetLufs"] = target
    return params

def one_pass(program, song, params):
    """Seconds of one whole-chain pass of the song with the settings, as its program times it."""
    json.dump({"input": f"{work}/{song}.wav", "parameters": params}, open(f"{work}/pass.json", "w"))
    done = subprocess.run([program, f"{work}/pass.json"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 0:
        sys.exit(f"chain pass failed: {done.stderr.decode()[-400:]}")
    return float(done.stdout.decode().split()[0])

def render(program, song, preset, params):
    out = f"{work}/out.wav"
    for f in (out, f"{work}/out.json", f"{work}/out.wav.txt"):
        if os.path.exists(f):
            os.remove(f)
    json.dump({"lock": f"{work}/job.lock", "input": f"{work}/{song}.wav", "command": "render", "output": out,
               "presetName": preset, "parameters": params}, open(f"{work}/request.json", "w"))
    wall, rss, lines = timed([program, f"{work}/request.json"])
    if '"event": "result"' not in lines.splitlines()[-1]:
        sys.exit(f"render failed: {lines.splitlines()[-1][:300]}")
    return wall, rss

def ffmpeg_two_pass(song, rate, target, ceiling):
    start = time.perf_counter()
    first = subprocess.run(["ffmpeg", "-hide_banner", "-nostdin", "-y", "-i", f"{work}/{song}.wav", "-af",
                            f"loudnorm=I={target}:TP={ceiling}:LRA=11:print_format=json", "-f", "null", "-"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    m = json.loads(re.findall(r"\{[^{}]*\}", first.stderr.decode())[-1])
    measured = (f"measured_I={m['input_i']}:measured_TP={m['input_tp']}:measured_LRA={m['input_lra']}:"
                f"measured_thresh={m['input_thresh']}:offset={m['target_offset']}")
    limit = 10 ** (ceiling / 20)
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", f"{work}/{song}.wav",
                    "-af", f"loudnorm=I={target}:TP={ceiling}:LRA=11:{measured}:linear=true,"
                    f"alimiter=limit={limit:.6f}:level=false,aformat=sample_rates={rate}:channel_layouts=stereo",
                    "-c:a", "pcm_s24le", f"{work}/ffmpeg.wav"], check=True)
    return time.perf_counter() - start

def rotation(r, passes=False):
    """Who runs in which order in pair r: alternating, so neither side always goes first."""
    order = ["lw", "pass", "ref", "old", "oldpass"]
    if r % 2 == 1:
        order.reverse()
    wanted = {"lw", "ref"} | ({"old"} if baseline else set())
    if passes:
        wanted |= {"pass"} | ({"oldpass"} if baseline and base_pass else set())
    return [w for w in order if w in wanted]

median = statistics.median
print(f"paired runs per cell: {runs}; whole-process wall time in seconds, medians; "
      f"load average (1 minute) at the start {os.getloadavg()[0]:.1f}, then after each cell\n")
print("matched render (ratio = lathewise / ffmpeg two-pass; goal <= 0.40), against one whole-chain pass")
print("(x pass = matched render / pass; goal <= 1.60), peak resident memory")
header = f"{'song':<5}{'preset':<25}{'lathewise':>10}{'ffmpeg':>8}{'ratio':>7}{'pass':>7}{'x pass':>7}"
if baseline:
    header += f"{'before':>8}{'ratio':>7}"
    if base_pass:
        header += f"{'pass':>7}{'x pass':>7}"
header += f"{'MiB':>6}{'bound':>6}"
if baseline:
    header += f"{'before':>7}"
header += f"{'load':>6}"
print(header)
worst_ratio, worst_memory, worst_pass = 0.0, 0.0, 0.0
for song, rate in songs:
    frames = song_frames(song)
    bound = 2 * frames * 8 / 2**20 + 64
    for preset, target in presets:
        params = settings_for(preset, target)
        times = {"lw": [], "ref": [], "old": [], "pass": [], "oldpass": []}
        rss = {"lw": [], "old": []}
        for r in range(runs):
            for who in rotation(r, passes=True):
                if who == "ref":
                    times["ref"].append(ffmpeg_two_pass(song, rate, params["targetLufs"], params["ceilingDb"]))
                elif who in ("pass", "oldpass"):
                    times[who].append(one_pass(chain_pass if who == "pass" else base_pass, song, params))
                else:
                    wall, kib = render(binary if who == "lw" else baseline, song, preset, params)
                    times[who].append(wall)
                    rss[who].append(kib / 1024)
        lw, ref, one = median(times["lw"]), median(times["ref"]), median(times["pass"])
        line = f"{song:<5}{preset[:24]:<25}{lw:>10.2f}{ref:>8.2f}{lw / ref:>7.2f}{one:>7.2f}{lw / one:>7.2f}"
        if baseline:
            old = median(times["old"])
            line += f"{old:>8.2f}{old / ref:>7.2f}"
            if base_pass:
                old_one = median(times["oldpass"])
                line += f"{old_one:>7.2f}{old / old_one:>7.2f}"
        line += f"{max(rss['lw']):>6.0f}{bound:>6.0f}"
        if baseline:
            line += f"{max(rss['old']):>7.0f}"
        line += f"{os.getloadavg()[0]:>6.1f}"
        print(line, flush=True)
        worst_ratio = max(worst_ratio, lw / ref)
        worst_pass = max(worst_pass, lw / one)
        worst_memory = max(worst_memory, max(rss["lw"]) / bound)
print(f"worst render ratio {worst_ratio:.2f}; worst render against its pass {worst_pass:.2f}; "
      f"worst peak memory {worst_memory:.2f} of its bound\n")

print("analyze (speed = libebur128 program time / lathewise time; goal >= 3)")
header = f"{'file':<10}{'lathewise':>10}{'ebur128':>9}{'speed':>7}"
if baseline:
    header += f"{'before':>8}{'speed':>7}"
header += f"{'load':>6}"
print(header)
worst_speed = None
for song, _ in songs:
    for ext in ("wav", "flac"):
        path = f"{work}/{song}.{ext}"
        json.dump({"lock": f"{work}/job.lock", "input": path, "command": "analyze"},
                  open(f"{work}/analyze.json", "w"))
        times = {"lw": [], "ref": [], "old": []}
        for r in range(runs):
            for who in rotation(r):
                if who == "ref":
                    times["ref"].append(timed([ebur, path])[0])
                else:
                    times[who].append(timed([binary if who == "lw" else baseline, f"{work}/analyze.json"])[0])
        lw, ref = median(times["lw"]), median(times["ref"])
        line = f"{song + '.' + ext:<10}{lw:>10.2f}{ref:>9.2f}{ref / lw:>7.2f}"
        if baseline:
            old = median(times["old"])
            line += f"{old:>8.2f}{ref / old:>7.2f}"
        line += f"{os.getloadavg()[0]:>6.1f}"
        print(line, flush=True)
        worst_speed = ref / lw if worst_speed is None else min(worst_speed, ref / lw)
print(f"slowest analyze speed {worst_speed:.2f}x libebur128")
EOF
