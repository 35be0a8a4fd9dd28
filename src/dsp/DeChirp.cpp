#include "DeChirp.h"

#include "core/Decibels.h"
#include "core/EngineLimits.h"
#include "core/FrequencyLimit.h"
#include "dsp/BiquadDesigner.h"

#include <algorithm>
#include <cmath>

namespace lathewise
{
namespace
{

// Search range: whistles live above 7.5 kHz; nothing is searched above 20 kHz
// or above the highest design frequency. The surroundings reach 12 bins either
// side, so the highest bin searched is 1011 (its neighbours end at bin 1023).
constexpr double kSearchLowHz = 7500.0;
constexpr double kSearchHighHz = 20000.0;
constexpr int kSurroundNear = 4; // the 3 nearest bins on each side are the peak's own skirt
constexpr int kSurroundFar = 12;
constexpr int kHighestSearchBin = DeChirp::kFrameSize / 2 - 1 - kSurroundFar;

// Acceptance: level against a full-scale sine, prominence against the surroundings.
constexpr float kMinLevelDb = -76.0f;
constexpr float kProminenceAtZeroDb = 13.0f;
constexpr float kProminencePerAmountDb = 2.5f;
constexpr float kScoreLevelWeight = 0.3f;
constexpr float kMagnitudeFloor = 1.0e-12f;
constexpr float kLevelFloorDb = -160.0f;

// A candidate this strong is trusted on its first frame.
constexpr float kStrongProminenceDb = 19.0f;
constexpr float kStrongLevelDb = -64.0f;

constexpr float kMatchDistanceHz = 105.0f;
constexpr float kNewNotchSpacingHz = 220.0f;
constexpr int kMaxHits = 8;
constexpr int kMissesBeforeRelease = 4;
constexpr float kFrequencySmoothing = 0.28f; // weight of a matched candidate's frequency

// Cut depth: -(4 + 8 x amount) dB at full confidence, reached at a prominence
// of 24 dB and fading to nothing at 11 dB.
constexpr float kBaseCutDb = 4.0f;
constexpr float kCutPerAmountDb = 8.0f;
constexpr float kNoCutProminenceDb = 11.0f;
constexpr float kFullCutSpanDb = 13.0f;

// Glides per coefficient update (every 64 samples).
constexpr float kReleaseGlide = 0.08f;
constexpr float kCutGlide = 0.22f;
constexpr float kFrequencyGlide = 0.18f;
constexpr float kIdleDepthDb = 0.005f;

constexpr double kNotchLowestHz = 7500.0;
constexpr double kNotchQ = 34.0;

bool isActive (const DeChirp::NotchSlot& slot) noexcept
{
    return std::abs (slot.currentDepthDb) >= kIdleDepthDb;
}

bool isStrong (const DeChirp::Candidate& c) noexcept
{
    return c.prominenceDb >= kStrongProminenceDb && c.levelDb >= kStrongLevelDb;
}
} // namespace

void DeChirp::NotchSlot::updateCoefficients (double sampleRate) noexcept
{
    const double f = limitDesignFrequency (std::max ((double)currentFrequencyHz, kNotchLowestHz), sampleRate);
    const auto design = BiquadDesigner::peakingNormalised (sampleRate, f, kNotchQ, (double)currentDepthDb);
    b0 = design[0];
    b1 = design[1];
    b2 = design[2];
    a1 = design[4];
    a2 = design[5];
}

DeChirp::DeChirp()
{
    double sum = 0.0;
    for (int n = 0; n < kFrameSize; ++n)
    {
        window[(size_t)n] =
            static_cast<float> (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * n / (kFrameSize - 1)));
        sum += static_cast<double> (window[(size_t)n]);
    }
    windowSum = static_cast<float> (sum);
}

void DeChirp::prepare (double newSampleRate)
{
    sampleRate = std::max (newSampleRate, EngineLimits::kMinSampleRateHz);
    reset();
}

void DeChirp::reset()
{
    writePosition = 0;
    coefficientCountdown = 0;
    for (auto& ring : rings)
        ring.fill (0.0f);
    for (auto& spectrum : spectra)
        spectrum.fill (0.0f);
    for (auto& slot : slots)
        slot.clear();
}

void DeChirp::setAmount (float newAmount)
{
    amount = std::clamp (newAmount, 0.0f, 1.0f);
    if (amount < kBypassAmount)
        reset();
}

void DeChirp::process (juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();
    if (amount < kBypassAmount || buffer.getNumChannels() < 1 || numSamples < 1)
        return;

    const bool stereo = buffer.getNumChannels() >= 2;
    float* left = buffer.getWritePointer (0);
    float* right = stereo ? buffer.getWritePointer (1) : nullptr;

    // Runs of samples between events. The analysis falls on the last sample of
    // a 64-sample period and the coefficient update on the first (both counters
    // start together at reset), so handling them at run boundaries keeps the
    // per-sample order; and within a run each notch is a fixed filter, so the
    // cascade may be applied notch by notch.
    int i = 0;
    while (i < numSamples)
    {
        if (coefficientCountdown <= 0)
        {
            updateNotchCoefficients();
            coefficientCountdown = kCoefficientIntervalSamples;
        }

        const int run = std::min ({numSamples - i, coefficientCountdown, kFrameSize - writePosition});

        // The analysis sees the unprocessed input (channel 0 twice for mono).
        std::copy (left + i, left + i + run, rings[0].data() + writePosition);
        std::copy ((stereo ? right : left) + i, (stereo ? right : left) + i + run, rings[1].data() + writePosition);
        writePosition += run;
        coefficientCountdown -= run;

        for (auto& slot : slots)
        {
            if (! isActive (slot))
                continue;
            for (int j = i; j < i + run; ++j)
                left[j] = slot.processSample (0, left[j]);
            if (stereo)
                for (int j = i; j < i + run; ++j)
                    right[j] = slot.processSample (1, right[j]);
        }

        if (writePosition == kFrameSize)
        {
            writePosition = 0;
            analyzeFrame();
        }
        i += run;
    }
}

void DeChirp::linkSpectra()
{
    for (size_t c = 0; c < spectra.size(); ++c)
    {
        auto& spectrum = spectra[c];
        std::fill (spectrum.begin(), spectrum.end(), 0.0f);
        for (size_t n = 0; n < window.size(); ++n)
            spectrum[n] = rings[c][n] * window[n];
        fft.performFrequencyOnlyForwardTransform (spectrum.data());
    }

    // Stereo link: the louder channel's magnitude per bin, kept in spectrum 0.
    auto& m = spectra[0];
    for (size_t k = 0; k <= (size_t)kFrameSize / 2; ++k)
        m[k] = std::max (m[k], spectra[1][k]);
}

void DeChirp::analyzeFrame()
{
    linkSpectra();
    const auto& m = spectra[0];

    CandidateList candidates{};
    std::array<float, kMaxCandidates> scores{};
    int count = 0;

    const double binHz = sampleRate / kFrameSize;
    const int kLow = std::clamp ((int)std::ceil (kSearchLowHz / binHz), 2, kFrameSize / 2 - 2);
    const int rawHigh = (int)std::floor (limitDesignFrequency (kSearchHighHz, sampleRate) / binHz);

    // Below about 16.7 kHz sampling there is no searchable bin at or above
    // 7.5 kHz: the frame has no candidates (rather than a search of one bin
    // next to the Nyquist frequency, whose surroundings would lie beyond it
    // and whose notch could only be placed somewhere else).
    const int kHigh = std::min (rawHigh, kHighestSearchBin);
    const float minProminenceDb = kProminenceAtZeroDb - kProminencePerAmountDb * amount;
    const float fullScaleMagnitude = std::max (0.5f * windowSum, 1.0f);

    for (int k = kLow; rawHigh >= kLow && k <= kHigh; ++k)
    {
        const float peak = m[(size_t)k];
        if (! (peak > m[(size_t)k - 1] && peak >= m[(size_t)k + 1]))
            continue;

        double surroundPower = 0.0;
        for (int d = kSurroundNear; d <= kSurroundFar; ++d)
        {
            const double below = m[(size_t)(k - d)];
            const double above = m[(size_t)(k + d)];
            surroundPower += below * below + above * above;
        }
        const auto surround = static_cast<float> (std::sqrt (surroundPower / (2 * (kSurroundFar - kSurroundNear + 1))));
        const float prominenceRatio = peak / std::max (surround, kMagnitudeFloor);
        const float prominenceDb = Decibels::fromGainFloored (prominenceRatio, 0.0f);

        const float levelRatio = peak / fullScaleMagnitude;
        if (! (levelRatio > 0.0f))
            continue;
        const float levelDb = std::max (Decibels::fromGain (levelRatio), kLevelFloorDb);

        if (levelDb < kMinLevelDb || prominenceDb < minProminenceDb)
            continue;

        // Parabolic peak refinement on log magnitudes.
        const float a = std::log (std::max (m[(size_t)k - 1], kMagnitudeFloor));
        const float b = std::log (std::max (peak, kMagnitudeFloor));
        const float c = std::log (std::max (m[(size_t)k + 1], kMagnitudeFloor));
        const float curvature = a - 2.0f * b + c;
        const float delta =
            std::abs (curvature) <= 1.0e-9f ? 0.0f : std::clamp (0.5f * (a - c) / curvature, -0.5f, 0.5f);

        const Candidate candidate{static_cast<float> (((double)k + (double)delta) * binHz), prominenceDb, levelDb};
        const float score = prominenceDb + kScoreLevelWeight * (levelDb - kMinLevelDb);

        insertByScore (candidates, scores, count, candidate, score);
    }

    updateTracking (candidates, count);
}

void DeChirp::insertByScore (CandidateList& candidates, std::array<float, kMaxCandidates>& scores, int& count,
                             const Candidate& candidate, float score) noexcept
{
    // Descending score; equal scores keep bin order.
    int position = 0;
    while (position < count && scores[(size_t)position] >= score)
        ++position;
    if (position >= kMaxCandidates)
        return;
    const int last = std::min (count, kMaxCandidates - 1);
    for (int p = last; p > position; --p)
    {
        candidates[(size_t)p] = candidates[(size_t)p - 1];
        scores[(size_t)p] = scores[(size_t)p - 1];
    }
    candidates[(size_t)position] = candidate;
    scores[(size_t)position] = score;
    count = std::min (count + 1, kMaxCandidates);
}

void DeChirp::updateTracking (const CandidateList& candidates, int count)
{
    std::array<bool, kMaxCandidates> claimed{};
    followWhistles (candidates, count, claimed);
    openNotches (candidates, count, claimed);
    setDepthTargets();
}

void DeChirp::followWhistles (const CandidateList& candidates, int count, std::array<bool, kMaxCandidates>& claimed)
{
    // Tracked whistles claim their nearest candidate.
    for (auto& slot : slots)
    {
        if (slot.frequencyHz <= 0.0f)
            continue;

        int best = -1;
        float bestDistance = 0.0f;
        for (int i = 0; i < count; ++i)
        {
            const float distance = std::abs (candidates[(size_t)i].frequencyHz - slot.frequencyHz);
            if (! claimed[(size_t)i] && (best < 0 || distance < bestDistance))
            {
                best = i;
                bestDistance = distance;
            }
        }

        if (best >= 0 && bestDistance < kMatchDistanceHz)
        {
            const auto& c = candidates[(size_t)best];
            claimed[(size_t)best] = true;
            slot.frequencyHz =
                slot.hits == 0 ? c.frequencyHz
                               : (1.0f - kFrequencySmoothing) * slot.frequencyHz + kFrequencySmoothing * c.frequencyHz;
            slot.prominenceDb = c.prominenceDb;
            slot.hits = std::min (slot.hits, kMaxHits - 1) + 1;
            if (isStrong (c))
                slot.hits = std::max (slot.hits, 2);
            slot.misses = 0;
        }
        else
        {
            slot.hits = std::max (slot.hits - 1, 0);
            ++slot.misses;
            if (slot.misses >= kMissesBeforeRelease)
            {
                slot.targetDepthDb = 0.0f;
                if (slot.hits == 0)
                    slot.frequencyHz = 0.0f; // freed; the filter releases where it was
            }
        }
    }
}

void DeChirp::openNotches (const CandidateList& candidates, int count, const std::array<bool, kMaxCandidates>& claimed)
{
    // Unclaimed candidates, best first, open new notches in free slots.
    for (int i = 0; i < count; ++i)
    {
        if (claimed[(size_t)i])
            continue;
        const auto& c = candidates[(size_t)i];

        const bool crowded = std::any_of (slots.begin(), slots.end(),
                                          [&c] (const NotchSlot& s) {
                                              return s.frequencyHz > 0.0f
                                                     && std::abs (s.frequencyHz - c.frequencyHz) < kNewNotchSpacingHz;
                                          });
        if (crowded)
            continue;

        auto freeSlot =
            std::find_if (slots.begin(), slots.end(), [] (const NotchSlot& s) { return s.frequencyHz <= 0.0f; });
        if (freeSlot == slots.end())
            break;

        freeSlot->frequencyHz = c.frequencyHz;
        freeSlot->prominenceDb = c.prominenceDb;
        freeSlot->hits = isStrong (c) ? 2 : 1;
        freeSlot->misses = 0;
    }
}

void DeChirp::setDepthTargets()
{
    // A whistle is cut once it is confirmed (two frames, or
    // one strong one), held for at most three missed frames.
    const float maxCutDb = -(kBaseCutDb + kCutPerAmountDb * amount);
    for (auto& slot : slots)
    {
        if (slot.hits >= 2)
        {
            if (slot.misses >= kMissesBeforeRelease)
            {
                slot.targetDepthDb = 0.0f;
            }
            else
            {
                slot.targetFrequencyHz = slot.frequencyHz;
                slot.targetDepthDb =
                    maxCutDb * std::clamp ((slot.prominenceDb - kNoCutProminenceDb) / kFullCutSpanDb, 0.0f, 1.0f);
            }
        }
        else if (slot.misses >= 1)
        {
            slot.targetDepthDb = 0.0f;
        }
    }
}

void DeChirp::updateNotchCoefficients()
{
    for (auto& slot : slots)
    {
        const bool releasing = slot.targetDepthDb >= slot.currentDepthDb;
        slot.currentDepthDb += (releasing ? kReleaseGlide : kCutGlide) * (slot.targetDepthDb - slot.currentDepthDb);
        slot.currentFrequencyHz += kFrequencyGlide * (slot.targetFrequencyHz - slot.currentFrequencyHz);

        if (releasing && std::abs (slot.currentDepthDb) < kIdleDepthDb)
        {
            slot.currentDepthDb = 0.0f;
            slot.z1 = {};
            slot.z2 = {};
        }

        if (! isActive (slot))
        {
            slot.b0 = 1.0f;
            slot.b1 = slot.b2 = slot.a1 = slot.a2 = 0.0f;
        }
        else
        {
            slot.updateCoefficients (sampleRate);
        }
    }
}
} // namespace lathewise
