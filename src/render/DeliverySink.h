#pragma once

#include "render/PcmQuantiser.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

namespace lathewise
{
class ConvertedStream;
class DeliveryMeasurement;

/** Where the rendered audio of a delivery goes: straight into the writer, or
    into the conversion to the delivery rate, which writes what it converts.
    A failed write is remembered. */
struct DeliverySink
{
    juce::AudioFormatWriter* writer = nullptr;
    ConvertedStream* converted = nullptr;
    PcmQuantiser* quantiser = nullptr;          // PCM kinds; the encoders take floats
    DeliveryMeasurement* measurement = nullptr; // measures the PCM words as they are written
    bool writeFailed = false;

    /** Frames start .. start + count - 1 of block into the writer. */
    bool write (const juce::AudioBuffer<float>& block, int start, int count);

    /** The render's block sink: through the conversion where there is one. */
    bool operator() (const juce::AudioBuffer<float>& block, int start, int count);
};
} // namespace lathewise
