// The inlined state-variable filter against the library filter it replaces:
// the same samples, bit for bit, for every type, at the cutoffs, resonances and
// rates the stages use.
#include "dsp/StateVariableFilter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>

using lathewise::StateVariableFilter;

TEST (StateVariableFilter, GivesTheLibraryFiltersSamplesBitForBit)
{
    using Type = StateVariableFilter::Type;
    struct Case
    {
        Type type;
        float cutoffHz;
        float resonance; // 0: the default
        double rate;
    };
    // Each cutoff lies below half its rate, where tan (pi fc / rate) stays finite and positive.
    const Case cases[] = {
        {Type::lowpass, 1000.0f, 0.0f, 44100.0},   {Type::highpass, 120.0f, 0.0f, 48000.0},
        {Type::bandpass, 3000.0f, 0.7f, 96000.0},  {Type::bandpass, 9000.0f, 2.5f, 44100.0},
        {Type::lowpass, 16000.0f, 0.0f, 192000.0}, {Type::highpass, 20.0f, 0.0f, 8000.0},
    };
    for (const auto& c : cases)
    {
        const juce::dsp::ProcessSpec processSpec{c.rate, 512, 1};
        juce::dsp::StateVariableTPTFilter<float> library;
        StateVariableFilter ours;
        library.prepare (processSpec);
        ours.prepare (processSpec);
        library.setType (c.type);
        ours.setType (c.type);
        // A resonance of 0 skips both setters, so those rows compare the two classes' own
        // defaults. Only the bandpass rows, at 0.7 and 2.5, set one.
        if (c.resonance > 0.0f)
        {
            library.setResonance (c.resonance);
            ours.setResonance (c.resonance);
        }
        library.setCutoffFrequency (c.cutoffHz);
        ours.setCutoffFrequency (c.cutoffHz);

        // Seeding inside the loop gives each case the same noise, so a result does not depend on
        // the rows before it.
        std::mt19937 random (7);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        int differing = 0;
        for (int n = 0; n < 20000; ++n)
        {
            const float x = noise (random);
            // Bit patterns tell +0 from -0, which == would accept. Each x must pass through both
            // filters exactly once, because the filters carry state from sample to sample.
            // Counting gives one report per case instead of up to 20000.
            differing += std::bit_cast<uint32_t> (library.processSample (0, x))
                         != std::bit_cast<uint32_t> (ours.processSample (x));
        }
        EXPECT_EQ (differing, 0) << c.cutoffHz << " Hz at " << c.rate;
    }
}
