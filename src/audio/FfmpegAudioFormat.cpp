/*
 * Reads compressed audio through FFmpeg along two paths. createReaderFor runs the decode into the
 * Reader's sample buffer before it returns, so readSamples merely copies from memory and
 * takeStereoAudio can move the buffer out. createSequentialReader instead keeps a decoder open,
 * and read pulls frames from it on demand. On both paths the demuxer names are handed to the
 * decoder at opening, and damage is tracked apart from failure to open.
 */
#include "FfmpegAudioFormat.h"

#include "FfmpegLibrary.h"
#include "FfmpegStreamDecoder.h"

namespace lathewise
{
FfmpegAudioFormat::Reader::Reader (juce::InputStream* sourceStream, const juce::String& name)
    : juce::AudioFormatReader (sourceStream, name)
{
    // Tells callers that the int pointers given to readSamples really address float storage, which
    // its cast relies on.
    usesFloatingPointData = true;
}

bool FfmpegAudioFormat::Reader::readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                                             juce::int64 startSampleInFile, int numSamples)
{
    // Returns before touching the destination, so a failed read leaves the caller's buffer as it
    // was.
    if (damaged)
        return false;

    const auto available = static_cast<juce::int64> (samples.getNumSamples());
    // Clips the request to the decoded range. With 1000 frames held, start -10 and count 50 give
    // first 0, last 40, copied 40 and leadingGap 10. Start 980 gives copied 20, and the other 30
    // frames stay silent. Start 1200 gives copied 0 and a negative gap, which the copied > 0 test
    // below keeps from being used.
    const auto first = juce::jlimit<juce::int64> (0, available, startSampleInFile);
    const auto last = juce::jlimit<juce::int64> (first, available, startSampleInFile + numSamples);
    const auto copied = static_cast<int> (last - first);
    const auto leadingGap = static_cast<int> (first - startSampleInFile);

    for (int ch = 0; ch < numDestChannels; ++ch)
    {
        if (destSamples[ch] == nullptr)
            continue;

        auto* dest = reinterpret_cast<float*> (destSamples[ch]) + startOffsetInDestBuffer;
        // Clearing first silences whatever the copy does not reach: frames before or after the
        // song, and channels the stream lacks.
        juce::FloatVectorOperations::clear (dest, numSamples);

        if (ch < samples.getNumChannels() && copied > 0)
            juce::FloatVectorOperations::copy (dest + leadingGap, samples.getReadPointer (ch, static_cast<int> (first)),
                                               copied);
    }

    return true;
}

std::shared_ptr<juce::AudioBuffer<float>> FfmpegAudioFormat::Reader::takeStereoAudio()
{
    if (damaged || samples.getNumSamples() == 0 || samples.getNumChannels() == 0)
        return {};

    auto taken = std::make_shared<juce::AudioBuffer<float>> (std::move (samples));
    samples = {};
    // Also makes a second take return null and isDamaged() read true, so ask for real damage
    // before taking.
    damaged = true; // nothing left to read

    const auto frameCount = taken->getNumSamples();
    if (taken->getNumChannels() == 1)
    {
        // The first true keeps channel 0 through the resize; the added channel needs no clearing
        // because the next line overwrites it.
        taken->setSize (2, frameCount, true, false, false);
        taken->copyFrom (1, 0, *taken, 0, 0, frameCount);
    }
    else if (taken->getNumChannels() > 2)
    {
        auto firstTwo = std::make_shared<juce::AudioBuffer<float>> (2, frameCount);
        for (int ch = 0; ch < 2; ++ch)
            firstTwo->copyFrom (ch, 0, *taken, ch, 0, frameCount);
        taken = std::move (firstTwo);
    }
    return taken;
}

struct FfmpegAudioFormat::SequentialReader::State
{
    // The null stream leaves ownership with the caller, since a juce reader deletes its input when
    // destroyed.
    State (const juce::String& name, const std::atomic<bool>* cancel)
        : reader (nullptr, name), decoder (reader, unused, cancel, false)
    {
    }

    Reader reader; // holds what the stream states, never samples
    juce::AudioBuffer<float> unused;
    // Declared last because it is built from the two members above, and so it is destroyed before
    // them.
    FfmpegStreamDecoder decoder;
};

FfmpegAudioFormat::SequentialReader::SequentialReader (std::unique_ptr<State> decodeState)
    : state (std::move (decodeState))
{
}

// Defined here, where State is complete, because unique_ptr needs the full type to delete it.
FfmpegAudioFormat::SequentialReader::~SequentialReader() = default;

double FfmpegAudioFormat::SequentialReader::getSampleRate() const noexcept
{
    return state->reader.sampleRate;
}

int FfmpegAudioFormat::SequentialReader::getNumChannels() const noexcept
{
    return static_cast<int> (state->reader.numChannels);
}

int FfmpegAudioFormat::SequentialReader::read (juce::AudioBuffer<float>& dest, int numFrames)
{
    return state->decoder.readSequential (dest, numFrames);
}

bool FfmpegAudioFormat::SequentialReader::hasFinished() const noexcept
{
    return state->decoder.hasFinishedSequential();
}

bool FfmpegAudioFormat::SequentialReader::isDamaged() const noexcept
{
    return state->decoder.damaged;
}

juce::int64 FfmpegAudioFormat::SequentialReader::getLengthInSamples() const noexcept
{
    return state->reader.lengthInSamples;
}

std::unique_ptr<FfmpegAudioFormat::SequentialReader>
FfmpegAudioFormat::createSequentialReader (juce::InputStream& stream)
{
    if (FfmpegLibrary::get() == nullptr)
        return nullptr;

    // The cancel pointer is copied now, so a later setCancelFlag does not reach a reader already
    // created.
    auto state = std::make_unique<SequentialReader::State> (getFormatName(), cancel);
    if (! state->decoder.openSequential (stream, demuxers))
        return nullptr;
    // The constructor is private, which rules out make_unique; this class is a friend and can call
    // new.
    return std::unique_ptr<SequentialReader> (new SequentialReader (std::move (state)));
}

FfmpegAudioFormat::FfmpegAudioFormat (const juce::String& name, const juce::StringArray& extensions,
                                      const juce::StringArray& demuxerNames)
    : juce::AudioFormat (name, extensions), demuxers (demuxerNames)
{
}

std::unique_ptr<FfmpegAudioFormat> FfmpegAudioFormat::createSystemDecoder()
{
    return std::make_unique<FfmpegAudioFormat> ("System audio decoder",
                                                juce::StringArray{".m4a", ".mp4", ".aac", ".caf", ".mp3", ".opus"},
                                                juce::StringArray{"mov", "aac", "caf", "mp3", "ogg"});
}

std::unique_ptr<FfmpegAudioFormat> FfmpegAudioFormat::createFlacDecoder()
{
    return std::make_unique<FfmpegAudioFormat> ("FLAC file", juce::StringArray{".flac"}, juce::StringArray{"flac"});
}

std::unique_ptr<FfmpegAudioFormat> FfmpegAudioFormat::createOggDecoder()
{
    return std::make_unique<FfmpegAudioFormat> ("Ogg-Vorbis file", juce::StringArray{".ogg"}, juce::StringArray{"ogg"});
}

juce::Array<int> FfmpegAudioFormat::getPossibleSampleRates()
{
    return {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
}

juce::Array<int> FfmpegAudioFormat::getPossibleBitDepths()
{
    return {16, 24, 32};
}

juce::AudioFormatReader* FfmpegAudioFormat::createReaderFor (juce::InputStream* sourceStream,
                                                             bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;
    if (FfmpegLibrary::get() == nullptr)
    {
        // No reader owns the stream yet, so it has to be deleted by hand here.
        if (deleteStreamIfOpeningFails)
            delete sourceStream;
        return nullptr;
    }

    // From here the reader owns the stream, and destroying the reader deletes it too.
    auto reader = std::make_unique<Reader> (sourceStream, getFormatName());

    bool opened = false;
    bool again = false;
    // Remembered for a second decode, as the stream need not have been handed over at position 0.
    const auto origin = sourceStream->getPosition();
    {
        // The inner scope ends this decoder before another one may work on the same reader and
        // sample buffer.
        FfmpegStreamDecoder decoder (*reader, reader->samples, cancel, true);
        decoder.progress = &decodeProgress;
        opened = decoder.run (*sourceStream, demuxers);
        reader->damaged = decoder.damaged;
        reader->inHalves = decoder.decodedInHalves;
        again = opened && decoder.retry;
    }

    if (again)
    {
        FfmpegStreamDecoder whole (*reader, reader->samples, cancel, false);
        whole.progress = &decodeProgress;
        // A failed seek back counts as not opened, so the result of the first pass is then
        // dropped.
        opened = sourceStream->setPosition (origin) && whole.run (*sourceStream, demuxers);
        reader->damaged = whole.damaged;
    }

    if (! opened)
    {
        // Detaching the stream keeps the reader's destructor from deleting what the caller asked
        // to keep.
        if (! deleteStreamIfOpeningFails)
            reader->input = nullptr;
        return nullptr;
    }

    return reader.release();
}

juce::AudioFormatWriter* FfmpegAudioFormat::createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                                             const juce::StringPairArray&, int)
{
    return nullptr;
}
} // namespace lathewise
