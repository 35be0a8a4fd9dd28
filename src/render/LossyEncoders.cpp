#include "LossyEncoders.h"

namespace lathewise
{
namespace
{
FfmpegAudioWriter::Codec codecFor (ExportFormat::Kind kind)
{
    switch (kind)
    {
    case ExportFormat::Kind::M4a:
        return FfmpegAudioWriter::Codec::Aac;
    case ExportFormat::Kind::Flac:
        return FfmpegAudioWriter::Codec::Flac;
    case ExportFormat::Kind::Mp3:
    case ExportFormat::Kind::Wav:
        break;
    }
    return FfmpegAudioWriter::Codec::Mp3;
}

} // namespace

bool LossyEncoders::isSupported (ExportFormat::Kind kind)
{
    return kind == ExportFormat::Kind::Wav || FfmpegAudioWriter::isAvailable (codecFor (kind));
}

bool LossyEncoders::checkSupported (ExportFormat::Kind kind, juce::String& error, juce::String& detail)
{
    return kind == ExportFormat::Kind::Wav || FfmpegAudioWriter::checkAvailable (codecFor (kind), error, detail);
}

std::unique_ptr<juce::AudioFormatWriter> LossyEncoders::createWriter (const juce::File& file, ExportFormat::Kind kind,
                                                                      int qualityIndex, double sampleRate,
                                                                      const TrackMetadata& metadata,
                                                                      juce::String& error)
{
    // The file handed in is the pipeline's own temporary file, never the user's.
    if (file.exists() && ! file.deleteFile())
    {
        error = kCannotReplaceMessage;
        return {};
    }
    if (kind == ExportFormat::Kind::Wav)
    {
        error = kUnsupportedMessage;
        return {};
    }

    FfmpegAudioWriter::Setup setup;
    setup.codec = codecFor (kind);
    setup.sampleRate = sampleRate;
    // The encoders would lower a rate the sample rate cannot carry on their
    // own; asking for the written one keeps what is stated and what is written
    // one figure.
    if (kind == ExportFormat::Kind::Flac)
        setup.bitsPerSample = ExportFormat::quality (kind, qualityIndex).value;
    else
        setup.bitRateKbps = ExportFormat::writtenBitRateKbps (kind, qualityIndex, sampleRate);
    setup.tags = metadata;
    return FfmpegAudioWriter::create (file, setup, error);
}
} // namespace lathewise
