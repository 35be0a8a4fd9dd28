// The independent judge of reference matching (bench/reference-match.sh): reads
// raw interleaved stereo float32 little-endian PCM, as FFmpeg's command-line
// decoder writes it (`ffmpeg -i FILE -f f32le -ac 2 -`), and measures it with
// none of the engine's code:
//
// - integrated loudness (libebur128, EBUR128_MODE_I), LUFS;
// - true peak (libebur128, EBUR128_MODE_TRUE_PEAK), the louder channel, dBTP,
//   and the band-limited peak of a sixteen-times FFT interpolation of the
//   whole file with silence around it (FFTW), dBTP;
// - the 28 third-octave band levels from 31.5 Hz to 16 kHz, from one FFTW
//   transform of the whole file per channel, power summed over both channels,
//   each in dB less the integrated loudness, so two files at different
//   loudness compare by their tone alone, and never below -60 dB;
// - the width, side energy over mid energy of the whole file
//   (M = (L + R) / 2, S = (L - R) / 2; 0 for a mono file).
//
// With two files it also prints their tonal curve (A's bands less B's,
// smoothed with the kernel [1/4, 1/2, 1/4]) and the tonal distance, the RMS of
// that curve, dB. A band either file leaves empty (at or below -50 dB against
// its loudness: above a lossy encoder's cut-off, or above the Nyquist
// frequency of a low rate) is not compared: its difference is null, it lends
// nothing to its neighbours' smoothing (the kernel renormalised over the taps
// that remain), and the distance is the RMS over the bands compared. One JSON
// line either way.
//
//   reference-match-judge FILE RATE
//   reference-match-judge A RATE_A B RATE_B
//
// FILE may be "-" for standard input (one file only).
#include <ebur128.h>
#include <fftw3.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

static_assert (std::endian::native == std::endian::little, "the PCM is read as little-endian floats in place");

namespace
{
constexpr int kBands = 28;
constexpr int kLowestBandIndex = -15; // 31.5 Hz: centre 1000 * 10^(-15 / 10)
constexpr double kBandHalfWidthDecades = 0.05;
// Keeps log10 finite for a band with no power at all; the level floor below
// then decides what such a band reads.
constexpr double kPowerFloor = 1.0e-15;
// Band levels, dB against the integrated loudness: none reads below the floor,
// and one at or below the empty threshold holds nothing worth comparing. The
// mixes the benchmark uses read above -40 in every band they fill.
constexpr double kLevelFloorDb = -60.0;
constexpr double kEmptyBandDb = -50.0;

struct Reading
{
    std::string file;
    unsigned rate = 0;
    size_t frames = 0;
    double integratedLufs = 0.0;
    double truePeakDbtp = 0.0;
    double idealPeakDbtp = 0.0; // the band-limited peak, from a sixteen-times FFT interpolation
    double width = 0.0;         // side energy / mid energy; NaN when the mid is silent
    std::array<double, kBands> bandsDb{};
};

bool readPcm (const char* path, std::vector<float>& interleaved)
{
    const bool standardInput = std::string (path) == "-";
    std::FILE* in = standardInput ? stdin : std::fopen (path, "rb");
    if (in == nullptr)
        return false;
    std::vector<float> chunk (1 << 16);
    size_t got = 0;
    while ((got = std::fread (chunk.data(), sizeof (float), chunk.size(), in)) > 0)
        interleaved.insert (interleaved.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t> (got));
    const bool failed = std::ferror (in) != 0;
    if (! standardInput)
        std::fclose (in);
    return ! failed && interleaved.size() % 2 == 0;
}

/* The band levels. Bin k of an N-point transform stands for the frequencies
   (k - 1/2) df .. (k + 1/2) df, df = rate / N; a band takes each bin's power in
   proportion to the part of that interval it covers, so a band edge between
   two bins splits their power instead of handing a whole bin to one side.
   Powers are one-sided mean squares (|X_k|^2 * 2 / N^2, the DC and Nyquist bins
   once), so a full-scale sine reads 0.5 in its band on each channel. */
void measureBands (const std::vector<float>& interleaved, unsigned rate, double normaliserDb,
                   std::array<double, kBands>& bandsDb)
{
    const size_t n = interleaved.size() / 2;
    const size_t bins = n / 2 + 1;
    std::vector<double> power (bins, 0.0);
    double* in = fftw_alloc_real (n);
    fftw_complex* out = fftw_alloc_complex (bins);
    fftw_plan plan = fftw_plan_dft_r2c_1d (static_cast<int> (n), in, out, FFTW_ESTIMATE);
    const double scale = 2.0 / (static_cast<double> (n) * static_cast<double> (n));
    for (size_t ch = 0; ch < 2; ++ch)
    {
        for (size_t i = 0; i < n; ++i)
            in[i] = static_cast<double> (interleaved[2 * i + ch]);
        fftw_execute (plan);
        for (size_t k = 0; k < bins; ++k)
        {
            const bool single = k == 0 || (n % 2 == 0 && k == bins - 1);
            power[k] += (out[k][0] * out[k][0] + out[k][1] * out[k][1]) * (single ? scale / 2.0 : scale);
        }
    }
    fftw_destroy_plan (plan);
    fftw_free (out);
    fftw_free (in);

    // cumulative[k]: the power of bins 0 .. k - 1, so that any stretch of the
    // bin axis (in units of bins, bin k spanning k .. k + 1) sums in O(1).
    std::vector<double> cumulative (bins + 1, 0.0);
    for (size_t k = 0; k < bins; ++k)
        cumulative[k + 1] = cumulative[k] + power[k];
    const auto powerBelow = [&] (double position)
    {
        position = std::clamp (position, 0.0, static_cast<double> (bins));
        const auto whole = static_cast<size_t> (position);
        if (whole >= bins)
            return cumulative[bins];
        return cumulative[whole] + (position - static_cast<double> (whole)) * power[whole];
    };
    const double binHz = static_cast<double> (rate) / static_cast<double> (n);
    for (int b = 0; b < kBands; ++b)
    {
        const double centreHz = 1000.0 * std::pow (10.0, (b + kLowestBandIndex) / 10.0);
        const double lowHz = centreHz * std::pow (10.0, -kBandHalfWidthDecades);
        const double highHz = centreHz * std::pow (10.0, kBandHalfWidthDecades);
        const double bandPower = powerBelow (highHz / binHz + 0.5) - powerBelow (lowHz / binHz + 0.5);
        const double levelDb = 10.0 * std::log10 (std::max (bandPower, kPowerFloor)) - normaliserDb;
        bandsDb[static_cast<size_t> (b)] = std::max (levelDb, kLevelFloorDb);
    }
}

/* The peak of the signal the samples stand for, with silence before and after
   them as a player plays a file: each channel, followed by a second of zeros
   (so that the transform's wrap from the end back to the start passes through
   silence, as it would in a player, instead of joining the last sample to the
   first), has its spectrum zero-padded to sixteen times its length and
   transformed back; the largest magnitude of that signal at sixteen points per
   sample is within a few hundredths of a dB of the peak between the samples. */
double idealPeakDb (const std::vector<float>& interleaved, unsigned rate)
{
    constexpr size_t kFactor = 16;
    const size_t frames = interleaved.size() / 2;
    const size_t n = frames + rate, bins = n / 2 + 1, up = kFactor * n, upBins = up / 2 + 1;
    double* in = fftw_alloc_real (n);
    fftw_complex* spectrum = fftw_alloc_complex (upBins);
    double* out = fftw_alloc_real (up);
    fftw_plan forward = fftw_plan_dft_r2c_1d (static_cast<int> (n), in, spectrum, FFTW_ESTIMATE);
    fftw_plan backward = fftw_plan_dft_c2r_1d (static_cast<int> (up), spectrum, out, FFTW_ESTIMATE);
    double peak = 0.0;
    for (size_t ch = 0; ch < 2; ++ch)
    {
        for (size_t i = 0; i < n; ++i)
            in[i] = i < frames ? static_cast<double> (interleaved[2 * i + ch]) : 0.0;
        fftw_execute (forward);
        for (size_t k = bins; k < upBins; ++k)
            spectrum[k][0] = spectrum[k][1] = 0.0;
        // An even length's Nyquist bin stands for a cosine, split evenly
        // between its two images in the longer spectrum.
        if (n % 2 == 0)
        {
            spectrum[bins - 1][0] *= 0.5;
            spectrum[bins - 1][1] *= 0.5;
        }
        fftw_execute (backward);
        for (size_t i = 0; i < up; ++i)
            peak = std::max (peak, std::abs (out[i]) / static_cast<double> (n));
    }
    fftw_destroy_plan (backward);
    fftw_destroy_plan (forward);
    fftw_free (out);
    fftw_free (spectrum);
    fftw_free (in);
    return 20.0 * std::log10 (peak);
}

bool measure (const char* path, const char* rateText, Reading& reading)
{
    reading.file = path;
    reading.rate = static_cast<unsigned> (std::strtoul (rateText, nullptr, 10));
    if (reading.rate < 8000 || reading.rate > 768000)
    {
        std::fprintf (stderr, "reference-match-judge: %s is not a sample rate\n", rateText);
        return false;
    }
    std::vector<float> interleaved;
    if (! readPcm (path, interleaved) || interleaved.empty())
    {
        std::fprintf (stderr, "reference-match-judge: cannot read stereo float32 PCM from %s\n", path);
        return false;
    }
    reading.frames = interleaved.size() / 2;

    ebur128_state* state = ebur128_init (2, reading.rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    if (state == nullptr)
        return false;
    ebur128_add_frames_float (state, interleaved.data(), reading.frames);
    ebur128_loudness_global (state, &reading.integratedLufs);
    double truePeak = 0.0;
    for (unsigned ch = 0; ch < 2; ++ch)
    {
        double peak = 0.0;
        ebur128_true_peak (state, ch, &peak);
        truePeak = std::max (truePeak, peak);
    }
    ebur128_destroy (&state);
    reading.truePeakDbtp = 20.0 * std::log10 (truePeak);
    reading.idealPeakDbtp = idealPeakDb (interleaved, reading.rate);

    double mid = 0.0, side = 0.0;
    for (size_t i = 0; i < reading.frames; ++i)
    {
        const double left = interleaved[2 * i], right = interleaved[2 * i + 1];
        mid += (left + right) * (left + right) / 4.0;
        side += (left - right) * (left - right) / 4.0;
    }
    reading.width = mid > 0.0 ? side / mid : std::nan ("");

    // Silence has no loudness to normalise by; its bands are then left absolute.
    const double normaliserDb = std::isfinite (reading.integratedLufs) ? reading.integratedLufs : 0.0;
    measureBands (interleaved, reading.rate, normaliserDb, reading.bandsDb);
    return true;
}

bool compared (const Reading& a, const Reading& b, size_t band)
{
    return a.bandsDb[band] > kEmptyBandDb && b.bandsDb[band] > kEmptyBandDb;
}

/* A's bands less B's, smoothed over neighbouring bands with [1/4, 1/2, 1/4]
   renormalised over the taps that are compared: an end band, or a band beside
   an empty one, has [2/3, 1/3]; a band between two empty ones keeps its own
   difference. A band not compared is NaN (null in the JSON). */
std::array<double, kBands> tonalCurve (const Reading& a, const Reading& b)
{
    std::array<double, kBands> smoothed{};
    const auto difference = [&] (size_t i) { return a.bandsDb[i] - b.bandsDb[i]; };
    for (size_t i = 0; i < kBands; ++i)
    {
        if (! compared (a, b, i))
        {
            smoothed[i] = std::nan ("");
            continue;
        }
        double sum = 0.5 * difference (i), weight = 0.5;
        if (i > 0 && compared (a, b, i - 1))
        {
            sum += 0.25 * difference (i - 1);
            weight += 0.25;
        }
        if (i + 1 < kBands && compared (a, b, i + 1))
        {
            sum += 0.25 * difference (i + 1);
            weight += 0.25;
        }
        smoothed[i] = sum / weight;
    }
    return smoothed;
}

// JSON has no infinities: silence's loudness and peak, a silent mid's width and
// a band not compared are null.
std::string number (double value, int decimals = 3)
{
    if (! std::isfinite (value))
        return "null";
    char text[64];
    std::snprintf (text, sizeof (text), "%.*f", decimals, value);
    return text;
}

std::string escaped (const std::string& text)
{
    std::string out;
    for (const char c : text)
    {
        if (c == '"' || c == '\\')
            out += '\\';
        if (static_cast<unsigned char> (c) < 0x20)
        {
            char code[8];
            std::snprintf (code, sizeof (code), "\\u%04x", static_cast<unsigned> (c));
            out += code;
            continue;
        }
        out += c;
    }
    return out;
}

template <size_t N> std::string numbers (const std::array<double, N>& values)
{
    std::string out = "[";
    for (size_t i = 0; i < N; ++i)
        out += (i > 0 ? ", " : "") + number (values[i], 2);
    return out + "]";
}

std::string json (const Reading& r)
{
    return "{\"file\": \"" + escaped (r.file) + "\", \"rate\": " + std::to_string (r.rate) + ", \"frames\": "
           + std::to_string (r.frames) + ", \"seconds\": " + number (static_cast<double> (r.frames) / r.rate)
           + ", \"integratedLufs\": " + number (r.integratedLufs) + ", \"truePeakDbtp\": " + number (r.truePeakDbtp)
           + ", \"idealPeakDbtp\": " + number (r.idealPeakDbtp) + ", \"width\": " + number (r.width, 4)
           + ", \"bandsDb\": " + numbers (r.bandsDb) + "}";
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3 && argc != 5)
    {
        std::fprintf (stderr, "usage: reference-match-judge FILE RATE [REFERENCE RATE]\n"
                              "  FILE: raw interleaved stereo float32 little-endian PCM (ffmpeg -f f32le -ac 2)\n");
        return 2;
    }
    Reading a;
    if (! measure (argv[1], argv[2], a))
        return 1;
    if (argc == 3)
    {
        std::printf ("%s\n", json (a).c_str());
        return 0;
    }
    Reading b;
    if (! measure (argv[3], argv[4], b))
        return 1;
    const auto curve = tonalCurve (a, b);
    double squares = 0.0;
    int comparedBands = 0;
    for (const double d : curve)
    {
        if (std::isnan (d))
            continue;
        squares += d * d;
        ++comparedBands;
    }
    // No band in common: no distance to speak of, null rather than zero.
    const double distance = comparedBands > 0 ? std::sqrt (squares / comparedBands) : std::nan ("");
    std::array<double, kBands> centres{};
    for (int i = 0; i < kBands; ++i)
        centres[static_cast<size_t> (i)] = 1000.0 * std::pow (10.0, (i + kLowestBandIndex) / 10.0);
    std::printf ("{\"a\": %s, \"b\": %s, \"bandCentresHz\": %s, \"tonalCurveDb\": %s, \"comparedBands\": %d, "
                 "\"tonalDistanceDb\": %s}\n",
                 json (a).c_str(), json (b).c_str(), numbers (centres).c_str(), numbers (curve).c_str(), comparedBands,
                 number (distance).c_str());
    return 0;
}
