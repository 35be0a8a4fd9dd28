// The inlined second-order section against the library filter it replaces:
// the same samples, bit for bit, for the shapes and rates the equaliser and
// the tone controls design.
#include "dsp/Biquad.h"
#include "dsp/BiquadDesigner.h"
#include "dsp/CrossfadedBiquadBank.h"

#include "AnalyticBiquad.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

using namespace lathewise;

namespace
{
/** One section to design: its shape, rate and parameters. */
struct Case
{
    EqFilterType type;
    double rate;
    float frequencyHz;
    float q;
    float gainDb;
};
} // namespace

TEST (Biquad, GivesTheLibraryFiltersSamplesBitForBit)
{
    const Case cases[] = {
        {EqFilterType::Peak, 44100.0, 1000.0f, 1.0f, 6.0f},
        {EqFilterType::Peak, 48000.0, 85.0f, 0.7f, 0.0f},
        {EqFilterType::LowShelf, 96000.0, 120.0f, 0.7f, 4.5f},
        {EqFilterType::HighShelf, 44100.0, 12000.0f, 0.7f, -3.0f},
        {EqFilterType::HighPass, 192000.0, 30.0f, 0.7f, 0.0f},
        {EqFilterType::LowPass, 8000.0, 3500.0f, 2.0f, 0.0f},
        {EqFilterType::Peak, 44100.0, 20.0f, 8.0f, -12.0f},
    };
    for (const auto& c : cases)
    {
        const auto design =
            BiquadDesigner::design (c.type, c.rate, c.frequencyHz, c.q, juce::Decibels::decibelsToGain (c.gainDb));
        juce::dsp::IIR::Filter<float> library;
        library.coefficients = new juce::dsp::IIR::Coefficients<float> (design);
        library.reset();
        Biquad ours;
        ours.setCoefficients (library.coefficients->getRawCoefficients());

        std::mt19937 random (11);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        int differing = 0;
        float x = 0.0f;
        for (int n = 0; n < 20000; ++n)
        {
            // The input arrives as a product, as from a stage before: it must
            // not fuse into the filter's first multiply-add.
            x = noise (random) * 0.7f;
            differing +=
                std::bit_cast<uint32_t> (library.processSample (x)) != std::bit_cast<uint32_t> (ours.processSample (x));
        }
        EXPECT_EQ (differing, 0) << c.frequencyHz << " Hz at " << c.rate;
    }
}

// A bank runs its active slots as one cascade per sample, both channels side
// by side, keeping each filter's memory from block to block: the samples are
// those of the library's filters run slot by slot, over blocks of any size.
TEST (Biquad, BankCascadeGivesTheLibraryFiltersSamples)
{
    constexpr double kRate = 48000.0;
    const BiquadDesign designs[] = {
        BiquadDesigner::design (EqFilterType::LowShelf, kRate, 90.0f, 0.7f, 1.6f),
        BiquadDesigner::design (EqFilterType::Peak, kRate, 2500.0f, 1.2f, 0.6f),
        BiquadDesigner::design (EqFilterType::HighShelf, kRate, 9000.0f, 0.7f, 1.3f),
    };
    const int slots[] = {0, 2, 3}; // slot 1 stays inactive

    for (const int channels : {2, 1})
    {
        CrossfadedBiquadBank<4> bank;
        bank.prepare (kRate);
        std::array<std::array<juce::dsp::IIR::Filter<float>, 3>, 2> library;
        for (size_t n = 0; n < 3; ++n)
        {
            bank.install (0, slots[n], designs[n], true, true);
            for (auto& channel : library)
            {
                channel[n].coefficients = new juce::dsp::IIR::Coefficients<float> (designs[n]);
                channel[n].reset();
            }
        }

        std::mt19937 random (5);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        int differing = 0;
        for (const int frames : {2048, 1, 777, 2048, 64})
        {
            juce::AudioBuffer<float> block (channels, frames);
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < frames; ++i)
                    block.setSample (ch, i, noise (random));
            auto expected = block;
            for (int ch = 0; ch < channels; ++ch)
                for (auto& filter : library[(size_t)ch])
                    for (int i = 0; i < frames; ++i)
                        expected.setSample (ch, i, filter.processSample (expected.getSample (ch, i)));

            bank.process (block);
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < frames; ++i)
                    differing += std::bit_cast<uint32_t> (block.getSample (ch, i))
                                 != std::bit_cast<uint32_t> (expected.getSample (ch, i));
        }
        EXPECT_EQ (differing, 0) << channels << " channels";
    }
}

// The designer's response of a section is the magnitude of its transfer
// function on the unit circle, evaluated here as complex polynomials from the
// same coefficients: from 10 Hz, where the sections nearly vanish, to 0.45 of
// the rate.
TEST (Biquad, DesignerMagnitudeIsTheTransferFunctionOnTheUnitCircle)
{
    const Case cases[] = {
        {EqFilterType::Peak, 44100.0, 1000.0f, 1.0f, 6.0f},
        {EqFilterType::Peak, 96000.0, 31.5f, 1.4f, -6.0f},
        {EqFilterType::LowShelf, 48000.0, 120.0f, 0.7f, -4.5f},
        {EqFilterType::HighShelf, 44100.0, 12000.0f, 0.7f, 3.0f},
        {EqFilterType::HighPass, 192000.0, 35.0f, 0.707f, 0.0f},
        {EqFilterType::LowPass, 48000.0, 16000.0f, 0.707f, 0.0f},
    };
    for (const auto& c : cases)
    {
        const auto design =
            BiquadDesigner::design (c.type, c.rate, c.frequencyHz, c.q, juce::Decibels::decibelsToGain (c.gainDb));
        const test::AnalyticBiquad same{design[0], design[1], design[2], design[3], design[4], design[5]};
        for (double hz = 10.0; hz < 0.45 * c.rate; hz *= 1.25)
            EXPECT_NEAR (BiquadDesigner::magnitudeDb (design, hz, c.rate),
                         20.0 * std::log10 (same.magnitudeAt (hz, c.rate)), 1.0e-6)
                << c.frequencyHz << " Hz section at " << c.rate << ", " << hz << " Hz";
    }
    EXPECT_EQ (BiquadDesigner::magnitudeDb (BiquadDesigner::kIdentity, 1000.0, 48000.0), 0.0);
}
