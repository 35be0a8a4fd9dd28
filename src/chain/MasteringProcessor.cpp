#include "MasteringProcessor.h"

#include "core/Decibels.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace lathewise
{
MasteringProcessor::MasteringProcessor()
{
    // Member initialisers have already run, so sampleRate is 44100 here and the ramp has a usable
    // length before prepare is called: 0.05 s at 44100 Hz is 2205 samples.
    normalizeGain.setLengthFromTime (sampleRate, kNormalizeRampSec);
    normalizeGain.setCurrentAndTarget (1.0f);
    normalizeGain.jumpToNextTarget();
}

void MasteringProcessor::prepare (double newSampleRate, int maximumBlockSize)
{
    sampleRate = newSampleRate;

    dcOffsetFilter.prepare (sampleRate);
    equaliser.prepare (sampleRate, maximumBlockSize);
    stereoTools.prepare (sampleRate);
    transientShaper.prepare (sampleRate);
    multiband.prepare (sampleRate, maximumBlockSize);
    deChirp.prepare (sampleRate);
    deEsser.prepare (sampleRate);
    warmth.prepare (sampleRate);
    analogLife.prepare (sampleRate);
    for (int ch = 0; ch < 2; ++ch)
    {
        warmExciters[(size_t)ch].prepare (sampleRate, Exciter::Band::warm);
        warmExciters[(size_t)ch].restrictToChannel (ch);
        airExciters[(size_t)ch].prepare (sampleRate, Exciter::Band::air);
        airExciters[(size_t)ch].restrictToChannel (ch);
    }
    tapeHiss.prepare (sampleRate);
    finalCharacter.prepare (sampleRate);
    truePeakLimiter.prepare (sampleRate, 2, maximumBlockSize);

    normalizeGain.setLengthFromTime (sampleRate, kNormalizeRampSec);
    normalizeGain.setCurrentAndTarget (1.0f);
    normalizeGain.jumpToNextTarget();

    toneBank.prepare (sampleRate);

    reset();
}

void MasteringProcessor::reset()
{
    dcOffsetFilter.reset();
    equaliser.reset();
    stereoTools.reset();
    transientShaper.reset();
    deChirp.reset();
    deEsser.reset();
    multiband.reset();
    warmth.reset();
    analogLife.reset();
    for (auto* exciter : {&warmExciters[0], &warmExciters[1], &airExciters[0], &airExciters[1]})
        exciter->reset();
    tapeHiss.reset();
    finalCharacter.reset();
    truePeakLimiter.reset();

    toneBank.reset();

    outputPeaks = {0.0f, 0.0f};
}

float MasteringProcessor::multibandAmountFor (const ParameterState& state) noexcept
{
    // With mud, punch and deEsser all at 0.5 the sum is 0.1 + 0.4 + 0.06 = 0.56; with all three at
    // 1 it is 1.12 and the clamp returns 1. std::fma rounds once per step, so a plain multiply and
    // add, or another order of terms, can change the last bits of the result.
    float t = 0.2f * state.mud;
    t = std::fma (0.8f, state.punch, t);
    t = std::fma (0.12f, state.deEsser, t);
    return std::clamp (t, 0.0f, 1.0f);
}

float MasteringProcessor::normalizeGainFor (const ParameterState& state) noexcept
{
    if (! state.normalizeActive)
        return 1.0f;
    // The comparison includes the limit, so -100 dB already gives an exact 0 instead of a tiny
    // gain of about 0.00001.
    if (state.normalizeGainDb <= kSilenceGainDb)
        return 0.0f;
    return Decibels::toGain (state.normalizeGainDb);
}

bool MasteringProcessor::processesSong (const ParameterState& state) noexcept
{
    // Neutral but for the settings that leave the sound alone.
    auto neutral = state.neutralKeeping (ParameterState::kKeepSongSwitches | ParameterState::kKeepLoudnessTarget
                                         | ParameterState::kKeepTruePeakSwitch | ParameterState::kKeepLoudnessMatch
                                         | ParameterState::kKeepSongMeasurements);
    // The emergency ceiling is copied by hand so that a difference in it alone does not count as
    // processing.
    neutral.emergencyCeilingDb = state.emergencyCeilingDb;
    // The gain is judged by its linear value with the tolerance applyNormalizeGain uses, so an
    // active match of 0 dB still leaves the song unprocessed.
    return ! (neutral == state) || std::abs (normalizeGainFor (state) - 1.0f) > kUnityGainTolerance;
}

void MasteringProcessor::setParameters (const ParameterState& state)
{
    currentSettings = state;
    const auto& s = currentSettings;

    dcOffsetFilter.setEnabled (processesSong (s));
    equaliser.update (s.eq, s.lowCut, s.hiCut);
    stereoTools.setMonoLow (s.monoLow, kMonoLowHz);
    stereoTools.setMonoHigh (s.monoHigh, kMonoHighHz);
    stereoTools.setWidth (ParameterState::mapWidth (s.width));
    transientShaper.setAmount (s.punch);
    multiband.setAmount (multibandAmountFor (s));
    deChirp.setAmount (s.deChirp);
    deEsser.setAmount (s.deEsser);
    warmth.setAmount (s.warmth);
    analogLife.setAmount (s.analogLife);
    for (auto& exciter : warmExciters)
        exciter.setAmount (s.warmExciter);
    for (auto& exciter : airExciters)
        exciter.setAmount (s.airExciter);
    tapeHiss.setAmount (s.tapeHiss);
    finalCharacter.setMode (s.finalCharacter);
    finalCharacter.setDriveDb (s.masterVolDb);
    truePeakLimiter.setCeilingDbTP (s.ceilingDb);
    truePeakLimiter.setEmergencyCeilingDbTP (s.emergencyCeilingDb);
    truePeakLimiter.setEnabled (s.useTruePeak);

    // The first settings after prepare set the gain; later changes glide
    // over 50 ms so a new match never clicks.
    normalizeGain.setTarget (normalizeGainFor (s));
    updateToneCoeffs();
}

void MasteringProcessor::applyFades (juce::AudioBuffer<float>& buffer, int64_t position, int64_t totalLength)
{
    const int numSamples = buffer.getNumSamples();
    if (totalLength <= 0 || numSamples <= 0)
        return;

    // Fade lengths in samples, truncated toward zero.
    const auto fadeIn = static_cast<int64_t> (sampleRate * static_cast<double> (currentSettings.fadeInSec));
    const auto fadeOut = static_cast<int64_t> (sampleRate * static_cast<double> (currentSettings.fadeOutSec));

    // Index of the block's last frame, inclusive. A block of 512 at position 23552 ends at 24063,
    // so it still touches a 24000-sample fade-in, and only its first 448 frames are scaled.
    const int64_t last = position + numSamples - 1;
    const bool touchesFadeIn = fadeIn >= 1 && position < fadeIn;
    // The comparison is strict because the frame at totalLength - fadeOut would get a gain of
    // exactly 1.
    const bool touchesFadeOut = fadeOut >= 1 && last > totalLength - fadeOut;
    // A cleared buffer is already silent, and asking JUCE for a write pointer would drop its
    // cleared flag, which later steps use to skip work.
    if (! (touchesFadeIn || touchesFadeOut) || buffer.hasBeenCleared())
        return;

    const int channels = buffer.getNumChannels();
    for (int i = 0; i < numSamples; ++i)
    {
        const int64_t p = position + i;
        // With fadeIn = 4 the first frames get 0, 0.25, 0.5 and 0.75. With fadeOut = 4 and a
        // length of 10, frames 7, 8 and 9 get 0.75, 0.5 and 0.25, so the last frame is quiet but
        // not zero.
        float gain = 1.0f;
        if (fadeIn >= 1 && p < fadeIn)
            gain = static_cast<float> (p) / static_cast<float> (fadeIn);
        // Multiplying lets both fades act where they overlap in a short song. The clamp gives 0
        // for frames past the song's end, where the quotient would turn negative.
        if (fadeOut >= 1 && p > totalLength - fadeOut)
            gain *= std::clamp (static_cast<float> (totalLength - p) / static_cast<float> (fadeOut), 0.0f, 1.0f);
        if (gain < 1.0f)
            for (int ch = 0; ch < channels; ++ch)
                buffer.getWritePointer (ch)[i] *= gain;
    }
}

void MasteringProcessor::applyNormalizeGain (juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    // A settled gain takes the vectorised path, or no work at all when it is within the tolerance
    // of 1. A moving gain needs a new value for each frame.
    if (! normalizeGain.isSmoothing())
    {
        const float gain = normalizeGain.getCurrentValue();
        if (std::abs (gain - 1.0f) > kUnityGainTolerance && ! buffer.hasBeenCleared())
            for (int ch = 0; ch < channels; ++ch)
                juce::FloatVectorOperations::multiply (buffer.getWritePointer (ch), gain, numSamples);
        return;
    }

    // The ramp has to advance by the block's length even with no channel to scale, or it would lag
    // behind the song.
    if (channels == 0)
    {
        normalizeGain.skip (numSamples);
        return;
    }
    for (int i = 0; i < numSamples; ++i)
    {
        // One value is drawn per frame and shared by the channels. Drawing inside the channel loop
        // would run the ramp too fast and give the channels different gains.
        const float gain = normalizeGain.getNextValue();
        for (int ch = 0; ch < channels; ++ch)
            buffer.getWritePointer (ch)[i] *= gain;
    }
}

void MasteringProcessor::updateOutputPeaks (const juce::AudioBuffer<float>& buffer)
{
    const bool silent = buffer.hasBeenCleared();
    for (int ch = 0; ch < 2; ++ch)
    {
        auto& meter = outputPeaks[static_cast<size_t> (ch)];
        // The decay counts blocks, not seconds, so the fall time depends on the block size: a
        // meter halves after about 693 blocks, roughly 7.4 s with 512-frame blocks at 48 kHz.
        meter *= kPeakMeterDecay;
        // With a mono buffer the second meter only decays.
        if (ch < buffer.getNumChannels())
        {
            const float blockPeak = silent ? 0.0f : buffer.getMagnitude (ch, 0, buffer.getNumSamples());
            meter = std::max (meter, blockPeak);
        }
    }
}

bool MasteringProcessor::sameBeforeGain (const ParameterState& a, const ParameterState& b)
{
    // Only the settings read from the loudness-match gain onward may differ,
    // and the target, which only the matching reads.
    auto aligned = b;
    aligned.targetLufs = a.targetLufs;
    aligned.normalizeActive = a.normalizeActive;
    aligned.normalizeGainDb = a.normalizeGainDb;
    aligned.finalCharacter = a.finalCharacter;
    aligned.masterVolDb = a.masterVolDb;
    aligned.ceilingDb = a.ceilingDb;
    aligned.useTruePeak = a.useTruePeak;
    aligned.emergencyCeilingDb = a.emergencyCeilingDb;
    // The DC removal ahead of the stages follows the gain as well.
    return aligned == a && processesSong (a) == processesSong (b);
}

void MasteringProcessor::process (juce::AudioBuffer<float>& buffer, int64_t position, int64_t totalLength)
{
    processBeforeGain (buffer, position, totalLength);
    processFromGain (buffer);
}

void MasteringProcessor::processBeforeGain (juce::AudioBuffer<float>& buffer, int64_t position, int64_t totalLength)
{
    for (int step = 0; step < kStepsBeforeGain; ++step)
        processStep (step, buffer, position, totalLength);
}

void MasteringProcessor::processStep (int step, juce::AudioBuffer<float>& buffer, int64_t position, int64_t totalLength)
{
    // clang-format off
    switch (step)
    {
    case 0: dcOffsetFilter.process (buffer); break;
    case 1: applyFades (buffer, position, totalLength); break;
    case 2: equaliser.process (buffer); break;
    case 3: stereoTools.process (buffer); break;
    case 4: transientShaper.process (buffer); break;
    case 5: deChirp.process (buffer); break;
    case 6: deEsser.process (buffer); break;
    case 7: applyTone (buffer); break;
    case 8: multiband.process (buffer); break;
    case 9: warmth.process (buffer); break;
    case 10: analogLife.process (buffer); break;
    case 11: warmExciters[0].process (buffer); break;
    case 12: warmExciters[1].process (buffer); break;
    case 13: airExciters[0].process (buffer); break;
    case 14: airExciters[1].process (buffer); break;
    case 15: tapeHiss.process (buffer); break;
    case 16: applyNormalizeGain (buffer); break;
    case 17: finalCharacter.process (buffer); break;
    case 18: truePeakLimiter.detect (buffer); break;
    case kLimiterStep: truePeakLimiter.applyDetected (buffer); break;
    case 20: updateOutputPeaks (buffer); break;
    default: jassertfalse; break;
    }
    // clang-format on
}

void MasteringProcessor::setFixedSettings (bool fixed) noexcept
{
    finalCharacter.setSkipResting (fixed);
    multiband.setSkipResting (fixed);
    warmth.setSkipResting (fixed);
    analogLife.setSkipResting (fixed);
    for (auto* exciter : {&warmExciters[0], &warmExciters[1], &airExciters[0], &airExciters[1]})
        exciter->setSkipResting (fixed);
}

void MasteringProcessor::processFromGain (juce::AudioBuffer<float>& buffer)
{
    // Steps 14 to 17 do not read the position or the length, so zeros are enough.
    for (int step = kStepsBeforeGain; step < kStepCount; ++step)
        processStep (step, buffer, 0, 0);
}
} // namespace lathewise
