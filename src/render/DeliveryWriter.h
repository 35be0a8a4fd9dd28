#pragma once

#include "render/DeliveryMeasurement.h"
#include "render/DeliverySink.h"
#include "render/ExportOptions.h"
#include "render/PcmQuantiser.h"
#include "render/RenderBlocks.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <memory>
#include <optional>

namespace lathewise
{
/** One delivery being written into the audio temporary file: the writer
    (WAV, or an FFmpeg encoder), the quantiser of PCM words, and the sink a
    render feeds. Closing completes the file; abandoning or destroying an open
    one leaves whatever was written for the pipeline to discard. */
class DeliveryWriter
{
public:
    DeliveryWriter() = default;
    DeliveryWriter (const DeliveryWriter&) = delete;
    DeliveryWriter& operator= (const DeliveryWriter&) = delete;

    /** Opens file for the options' kind and quality at rate (Hz), with the
        options' tags; on false, error says why. */
    bool open (const ExportOptions& options, double rate, const juce::File& file, juce::String& error);

    /** Where the render's blocks go. */
    DeliverySink& getSink() noexcept { return sink; }
    /** Whether a block could not be written. */
    bool writeFailed() const noexcept { return sink.writeFailed; }
    BlockSink blockSink();

    /** Completes the file (the encoders finish their stream, last frames and
        trailer, in flush); true when every block and byte was written. */
    bool close();

    /** A WAV delivery's words measured as they are written, for the
        verification of frames frames at rate with readings; nothing for
        another kind. Call it after open, before the first block. */
    void measureAsWritten (double rate, long long frames, const DeliveryMeters::Readings& readings);
    /** Whether measureAsWritten measures the words. */
    bool isMeasuring() const noexcept { return measurement != nullptr; }
    /** What measureAsWritten measured, for the verification; nullptr when nothing was. */
    std::unique_ptr<DeliveryMeasurement> takeMeasurement() noexcept;

    void abandon();

private:
    /** The WAV writer on the audio temporary file; the stream pointer stays
        valid while the writer lives, so its status can be read after the last
        write. */
    struct WavTarget
    {
        std::unique_ptr<juce::AudioFormatWriter> writer;
        juce::FileOutputStream* stream = nullptr;
    };

    juce::AudioFormatWriter* writer() const;
    static bool openWav (const juce::File& file, double rate, int bits, const juce::StringPairArray& metadata,
                         WavTarget& target, juce::String& error);
    static bool closeWav (WavTarget& target);

    WavTarget target;
    std::unique_ptr<juce::AudioFormatWriter> lossyWriter;
    std::optional<PcmQuantiser> quantiser;
    std::unique_ptr<DeliveryMeasurement> measurement;
    DeliverySink sink;
};
} // namespace lathewise
