#include "dsp/DcOffsetFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>

using lathewise::DcBlocker;
using lathewise::DcOffsetFilter;

namespace
{
/** A sine of whole cycles over the buffer plus an offset, on both channels
    (the right one at half the offset). */
juce::AudioBuffer<float> sineWithOffset (double rate, double seconds, double hz, float amplitude, float offset)
{
    const int frames = static_cast<int> (rate * seconds);
    juce::AudioBuffer<float> buffer (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        const auto tone = static_cast<float> (amplitude * std::sin (2.0 * std::numbers::pi * hz * i / rate));
        buffer.setSample (0, i, tone + offset);
        buffer.setSample (1, i, tone + 0.5f * offset);
    }
    return buffer;
}

void processInBlocks (DcOffsetFilter& filter, juce::AudioBuffer<float>& buffer, int blockSize = 2048)
{
    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        const int count = std::min (blockSize, buffer.getNumSamples() - start);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, count);
        filter.process (block);
    }
}

double mean (const juce::AudioBuffer<float>& buffer, int channel, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += buffer.getSample (channel, i);
    return sum / (to - from);
}

double dbOf (double linear)
{
    return 20.0 * std::log10 (std::max (std::abs (linear), 1.0e-12));
}

/** |H| in dB of the two sections at hz: each (1 - z^-1) / (1 - p z^-1). */
double analyticDb (double hz, double rate)
{
    const auto z = std::polar (1.0, -2.0 * std::numbers::pi * hz / rate);
    const double p = DcBlocker::poleFor (DcOffsetFilter::kCornerHz, rate);
    return DcOffsetFilter::kSections * dbOf (std::abs ((1.0 - z) / (1.0 - p * z)));
}
} // namespace

TEST (DcOffsetFilter, RemovesTheOffsetAndLeavesTheLowEndAlone)
{
    for (const double rate : {8000.0, 44100.0, 48000.0, 96000.0, 192000.0})
    {
        const auto name = juce::String (rate, 0) + " Hz";
        // The corner of the pair: 3 dB down at most at 5 Hz, and the low end
        // untouched (0.1 dB at 20 Hz at most), by the transfer function.
        EXPECT_LT (analyticDb (5.0, rate), -1.0) << name;
        EXPECT_GT (analyticDb (5.0, rate), -3.0) << name;
        EXPECT_GT (analyticDb (20.0, rate), -0.1) << name;

        // A -20 dBFS offset (-26 dBFS on the right) for two seconds: nothing
        // of it is left in the whole output, start transient included, and
        // nothing measurable after the first second.
        DcOffsetFilter filter;
        filter.prepare (rate);
        filter.setEnabled (true);
        auto offset = sineWithOffset (rate, 2.0, 20.0, 0.0f, 0.1f);
        processInBlocks (filter, offset);
        const int frames = offset.getNumSamples();
        const int settled = frames / 2;
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_LT (dbOf (mean (offset, ch, 0, frames)), -90.0) << name << " channel " << ch;
            EXPECT_LT (dbOf (mean (offset, ch, settled, frames)), -100.0) << name << " channel " << ch;
        }

        // A 20 Hz sine of 0.5 comes through at the analytic level.
        filter.reset();
        auto sine = sineWithOffset (rate, 2.0, 20.0, 0.5f, 0.0f);
        processInBlocks (filter, sine);
        double peak = 0.0;
        for (int i = settled; i < frames; ++i)
            peak = std::max (peak, static_cast<double> (std::abs (sine.getSample (0, i))));
        EXPECT_NEAR (dbOf (peak / 0.5), analyticDb (20.0, rate), 0.01) << name;
    }
}

TEST (DcOffsetFilter, DisabledPassesEverySampleAndSwitchesWithoutAStep)
{
    constexpr double rate = 44100.0;
    const auto source = sineWithOffset (rate, 2.0, 441.0, 0.3f, 0.1f);

    {
        SCOPED_TRACE ("disabled from the start: the same bits");
        DcOffsetFilter filter;
        filter.prepare (rate);
        filter.setEnabled (false);
        auto audio = source;
        processInBlocks (filter, audio);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (std::memcmp (audio.getReadPointer (ch), source.getReadPointer (ch),
                                    sizeof (float) * static_cast<size_t> (source.getNumSamples())),
                       0);
    }

    struct Case
    {
        const char* name;
        bool first, second; // before and after the switch at 0.5 s
    };
    const Case cases[] = {{"switched on", false, true}, {"switched off", true, false}};
    const int switchFrame = static_cast<int> (rate / 2);
    for (const auto& c : cases)
    {
        DcOffsetFilter filter;
        filter.prepare (rate);
        filter.setEnabled (c.first);
        auto audio = source;
        const int half = switchFrame;
        juce::AudioBuffer<float> first (audio.getArrayOfWritePointers(), 2, 0, half);
        juce::AudioBuffer<float> second (audio.getArrayOfWritePointers(), 2, half, audio.getNumSamples() - half);
        processInBlocks (filter, first, 512);
        filter.setEnabled (c.second);
        processInBlocks (filter, second, 512);

        // The offset comes and goes smoothly: no sample moves by more than
        // the sine's own largest step plus a share of the offset.
        const double sineStep = 0.3 * 2.0 * std::numbers::pi * 441.0 / rate;
        double largest = 0.0;
        for (int i = half - 256; i < half + 256; ++i)
            largest = std::max (largest,
                                static_cast<double> (std::abs (audio.getSample (0, i) - audio.getSample (0, i - 1))));
        EXPECT_LT (largest, sineStep + 0.01) << c.name;
        // Long after the switch, the audio is what the switch says.
        const double lastMean = mean (audio, 0, audio.getNumSamples() - 4410, audio.getNumSamples());
        EXPECT_NEAR (lastMean, c.second ? 0.0 : 0.1, 1.0e-3) << c.name;
    }
}
