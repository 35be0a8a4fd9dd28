# Sourced by the whole-process benchmarks: synthesise_song OUTPUT SECONDS RATE
# writes the benchmark song as a 24-bit stereo WAV. A kick every half second,
# a bass line, a three-note chord, a hi-hat burst between the kicks and a slow
# swell, peaks near -3 dBFS; the right channel's chord and hat differ so the
# two sides are not identical. Commas inside a filter argument are escaped for
# the filtergraph parser.
synthesise_song() {
    local output="$1" seconds="$2" rate="$3"
    echo "synthesising a ${seconds}-second stereo song..." >&2
    local kick='0.45*exp(-mod(t\,0.5)/0.06)*sin(2*PI*(50+90*exp(-mod(t\,0.5)/0.06))*mod(t\,0.5))'
    local bass='0.18*sin(2*PI*55*t)'
    local chord='0.07*(sin(2*PI*220*t)+sin(2*PI*277.2*t)+sin(2*PI*329.6*t))'
    local hat='0.05*(random(0)*2-1)*lt(mod(t+0.25\,0.5)\,0.045)'
    local swell='(0.75+0.25*sin(2*PI*t/20))'
    ffmpeg -hide_banner -nostdin -y -loglevel error -f lavfi \
        -i "aevalsrc=exprs=${swell}*(${kick}+${bass}+${chord}+${hat})|${swell}*(${kick}+${bass}+0.9*${chord}-${hat}):s=${rate}:d=${seconds}" \
        -c:a pcm_s24le "$output"
}
