#include "LossyEncoders.h"

namespace lathewise
{
bool LossyEncoders::isSupported (ExportFormat::Kind kind)
{
    return kind == ExportFormat::Kind::Wav;
}

std::unique_ptr<juce::AudioFormatWriter> LossyEncoders::createWriter (const juce::File& file, ExportFormat::Kind kind,
                                                                      int, double, const TrackMetadata&,
                                                                      juce::String& error)
{
    // The file handed in is the pipeline's own temporary file, never the user's.
    if (file.exists() && ! file.deleteFile())
    {
        error = kCannotReplaceMessage;
        return {};
    }

    switch (kind)
    {
    case ExportFormat::Kind::Mp3:
        error = kMp3UnavailableMessage;
        break;
    case ExportFormat::Kind::M4a:
        error = kAacUnavailableMessage;
        break;
    case ExportFormat::Kind::Wav:
        error = kUnsupportedMessage;
        break;
    }
    return {};
}
} // namespace lathewise
