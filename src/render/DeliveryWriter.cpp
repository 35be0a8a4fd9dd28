#include "DeliveryWriter.h"

#include "audio/MetadataCleaner.h"
#include "io/Utf8Text.h"
#include "render/LossyEncoders.h"

namespace lathewise
{
namespace
{
constexpr const char* kCannotCreateFileMessage = FfmpegAudioWriter::kCannotCreateFileMessage;
constexpr int kWriterBufferBytes = 32768;

/** The tags written into the file: every one but the comment is one line, and
    generator junk is left out. */
TrackMetadata fileTags (TrackMetadata metadata)
{
    for (auto* field : {&metadata.title, &metadata.artist, &metadata.album, &metadata.genre, &metadata.date})
        *field = Utf8Text::oneLine (*field);
    for (auto* field :
         {&metadata.title, &metadata.artist, &metadata.album, &metadata.genre, &metadata.date, &metadata.comment})
        if (MetadataCleaner::looksLikeAiJunk (*field))
            field->clear();
    return metadata;
}

/** The same tags as WAV INFO pairs. */
juce::StringPairArray fileMetadata (const TrackMetadata& metadata)
{
    return fileTags (metadata).toWavMetadata();
}
} // namespace

bool DeliveryWriter::open (const ExportOptions& options, double rate, const juce::File& file, juce::String& error)
{
    if (options.format != ExportFormat::Kind::Wav)
    {
        file.deleteFile(); // the encoder writes a new file; an earlier round's is replaced
        juce::String lossyError;
        lossyWriter = LossyEncoders::createWriter (file, options.format, options.qualityIndex, rate,
                                                   fileTags (options.metadata), lossyError);
        if (lossyWriter == nullptr)
        {
            error = lossyError.isNotEmpty()
                        ? lossyError
                        : "Could not create the " + ExportFormat::label (options.format) + " encoder.";
            return false;
        }
    }
    else
    {
        const int bits = ExportFormat::quality (ExportFormat::Kind::Wav, options.qualityIndex).value;
        if (! openWav (file, rate, bits, fileMetadata (options.metadata), target, error))
            return false;
    }

    // PCM words are rounded here (dithered below 24 bits), so a neutral
    // 24-bit render stays identical to its source.
    if (! ExportFormat::isLossy (options.format))
        quantiser.emplace (ExportFormat::quality (options.format, options.qualityIndex).value);

    sink = DeliverySink{writer(), nullptr, quantiser ? &*quantiser : nullptr};
    return true;
}

BlockSink DeliveryWriter::blockSink()
{
    return [this] (const juce::AudioBuffer<float>& b, int s, int n) { return sink (b, s, n); };
}

bool DeliveryWriter::close()
{
    const bool closed = lossyWriter != nullptr ? lossyWriter->flush() : closeWav (target);
    lossyWriter.reset();
    return closed && ! sink.writeFailed;
}

void DeliveryWriter::measureAsWritten (double rate, long long frames, const DeliveryMeters::Readings& readings)
{
    if (target.writer == nullptr || ! quantiser.has_value())
        return;
    measurement = std::make_unique<DeliveryMeasurement> (rate, frames, readings);
    sink.measurement = measurement.get();
}

std::unique_ptr<DeliveryMeasurement> DeliveryWriter::takeMeasurement() noexcept
{
    sink.measurement = nullptr;
    return std::move (measurement);
}

void DeliveryWriter::abandon()
{
    target.writer.reset();
    lossyWriter.reset();
}

juce::AudioFormatWriter* DeliveryWriter::writer() const
{
    return lossyWriter != nullptr ? lossyWriter.get() : target.writer.get();
}

bool DeliveryWriter::openWav (const juce::File& file, double rate, int bits, const juce::StringPairArray& metadata,
                              WavTarget& wav, juce::String& error)
{
    if (file.exists() && ! file.deleteFile())
    {
        error = LossyEncoders::kCannotReplaceMessage;
        return false;
    }
    auto stream = std::make_unique<juce::FileOutputStream> (file, kWriterBufferBytes);
    if (! stream->openedOk())
    {
        error = kCannotCreateFileMessage;
        return false;
    }
    juce::WavAudioFormat format;
    wav.writer.reset (format.createWriterFor (stream.get(), rate, 2, bits, metadata, 0));
    if (wav.writer == nullptr)
    {
        error = "Could not create the " + juce::String (bits) + "-bit WAV writer.";
        return false;
    }
    wav.stream = stream.release();
    return true;
}

bool DeliveryWriter::closeWav (WavTarget& wav)
{
    if (wav.writer == nullptr)
        return true;
    const bool flushed = wav.writer->flush() && wav.stream->getStatus().wasOk();
    // The writer's flush leaves the stream at the end of the file. A short write
    // (a file-size limit or a full disk reached part-way through a buffer) does
    // not show in the stream's status; the length on disk does.
    const auto fileBytes = wav.stream->getPosition();
    const auto file = wav.stream->getFile();
    wav.writer.reset();
    return flushed && file.getSize() == fileBytes;
}
} // namespace lathewise
