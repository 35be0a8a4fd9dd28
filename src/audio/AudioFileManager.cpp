#include "AudioFileManager.h"

#include "core/BlockPipeline.h"
#include "core/HugePages.h"
#include "core/VectorMath.h"

#include "FfmpegAudioFormat.h"
#include "FfmpegLibrary.h"
#include "MetadataCleaner.h"
#include "WavLayout.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

namespace lathewise
{
namespace
{
/** Passes reads through and remembers whether one delivered fewer bytes than
    asked for. The library's WAV and AIFF readers fill what a file lacks with
    silence and still report success; while the loader reads the samples, a
    short read means the file holds fewer frames than its header promises. */
class ShortReadGuard : public juce::InputStream
{
public:
    explicit ShortReadGuard (std::unique_ptr<juce::InputStream> sourceToUse) : source (std::move (sourceToUse)) {}

    void arm() noexcept
    {
        armed = true;
        shortRead = false;
    }

    bool sawShortRead() const noexcept { return shortRead; }

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 newPosition) override { return source->setPosition (newPosition); }

    int read (void* destBuffer, int maxBytesToRead) override
    {
        const auto got = source->read (destBuffer, maxBytesToRead);
        if (armed && got < maxBytesToRead)
            shortRead = true;
        return got;
    }

private:
    std::unique_ptr<juce::InputStream> source;
    bool armed = false;
    bool shortRead = false;
};

// Extensions whose failure to open means a damaged file rather than an
// unsupported one, besides every extension a registered format claims.
const char* const kKnownExtensions[] = {".wav", ".aiff", ".aif", ".flac", ".mp3", ".m4a"};

/** True for readers whose short reads mean missing audio: uncompressed PCM
    read straight from the stream. */
bool readsPcmFromStream (const juce::AudioFormatManager& formats, const juce::AudioFormatReader& reader)
{
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat (i);
        if (format->getFormatName() == reader.getFormatName())
            return dynamic_cast<juce::WavAudioFormat*> (format) != nullptr
                   || dynamic_cast<juce::AiffAudioFormat*> (format) != nullptr;
    }
    return false;
}

bool allSamplesFinite (const juce::AudioBuffer<float>& audio)
{
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        if (! VectorMath::allFinite (audio.getReadPointer (ch), audio.getNumSamples()))
            return false;
    return true;
}
} // namespace

struct AudioFileManager::OpenedReader
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    ShortReadGuard* guard = nullptr; // owned by reader
    juce::String failure;            // without a reader: why, for people
    bool damaged = false;            // the container is provably damaged, whatever the reader makes of it
};

AudioFileManager::AudioFileManager() : buffer (std::make_shared<juce::AudioBuffer<float>>()) {}

AudioFileManager::~AudioFileManager()
{
    clear();
}

void AudioFileManager::registerBasicFormats (juce::AudioFormatManager& formats)
{
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (FfmpegAudioFormat::createFlacDecoder().release(), false);
    formats.registerFormat (FfmpegAudioFormat::createOggDecoder().release(), false);
    // The system decoder reads every MP3. The library's own MP3 reader is not
    // registered as a fallback behind it: it would only ever see files FFmpeg
    // refused, and on those it indexes past its granule arrays and estimates
    // lengths of billions of frames from a few kilobytes.
    formats.registerFormat (FfmpegAudioFormat::createSystemDecoder().release(), false);
}

void AudioFileManager::ensureFormats()
{
    if (formatManager.getNumKnownFormats() == 0)
        registerBasicFormats (formatManager);

    for (int i = 0; i < formatManager.getNumKnownFormats(); ++i)
        if (auto* decoder = dynamic_cast<FfmpegAudioFormat*> (formatManager.getKnownFormat (i)))
        {
            decoder->setCancelFlag (cancel);
            FfmpegAudioFormat::DecodeProgress decodeProgress;
            if (progress)
                decodeProgress = [this] (double share)
                {
                    progress (static_cast<float> (share));
                    return true;
                };
            decoder->setDecodeProgress (std::move (decodeProgress));
        }
}

void AudioFileManager::setCancelFlag (const std::atomic<bool>* flag)
{
    cancel = flag;
    if (formatManager.getNumKnownFormats() > 0)
        ensureFormats();
}

void AudioFileManager::setProgressFunction (ProgressFunction function)
{
    progress = std::move (function);
    if (formatManager.getNumKnownFormats() > 0)
        ensureFormats();
}

AudioFileManager::OpenedReader AudioFileManager::openReader (const juce::File& file)
{
    // Only a regular file: a FIFO or a device would block the open or the
    // first read forever, and neither holds a song.
    const auto path = file.getFullPathName();
    OpenedReader none;
    struct stat status
    {
    };
    if (::stat (path.toRawUTF8(), &status) != 0)
    {
        none.failure = "cannot open " + path + ": " + juce::String (std::strerror (errno));
        return none;
    }
    if (! S_ISREG (status.st_mode))
    {
        none.failure = path + " is not a regular file";
        return none;
    }
    none.failure = "no decoder here could open " + path;

    // The registry's own file lookup, in its order, with every stream behind a
    // guard so that the PCM readers' short reads can be seen.
    for (int i = 0; i < formatManager.getNumKnownFormats(); ++i)
    {
        auto* format = formatManager.getKnownFormat (i);
        if (! format->canHandleFile (file))
            continue;

        std::unique_ptr<juce::InputStream> fileStream;
        if (auto opened = std::make_unique<juce::FileInputStream> (file); opened->openedOk())
            fileStream = std::move (opened);
        else
        {
            none.failure = "cannot open " + path + ": " + opened->getStatus().getErrorMessage();
            continue;
        }
        if (dynamic_cast<FfmpegAudioFormat*> (format) != nullptr && FfmpegLibrary::get() == nullptr)
        {
            FfmpegLibrary::throwIfOutOfMemory();
            none.failure = FfmpegLibrary::failure();
            continue;
        }

        auto guard = std::make_unique<ShortReadGuard> (std::move (fileStream));
        auto* guardPointer = guard.get();
        std::unique_ptr<juce::InputStream> stream = std::move (guard);

        // WAV files reach the library's reader in the one layout it reads
        // right, their INFO entries read apart from it.
        // A damaged one still gets its reader, so that what is wrong is
        // told only after the source's limits.
        juce::StringPairArray info;
        bool damaged = false;
        if (dynamic_cast<juce::WavAudioFormat*> (format) != nullptr)
        {
            WavLayout layout;
            const auto kind = layout.parse (*stream);
            damaged = kind == WavLayout::Layout::Damaged;
            if (kind != WavLayout::Layout::Other)
            {
                info = layout.getInfo();
                stream = layout.createPlainStream (std::move (stream));
            }
        }

        if (auto* reader = format->createReaderFor (stream.release(), true))
        {
            reader->metadataValues.addArray (info);
            return {std::unique_ptr<juce::AudioFormatReader> (reader), guardPointer, {}, damaged};
        }
        if (damaged)
            return none;
    }

    return none;
}

std::unique_ptr<juce::AudioFormatReader> AudioFileManager::createReaderFor (const juce::File& file)
{
    ensureFormats();
    auto opened = openReader (file);
    return opened.damaged ? nullptr : std::move (opened.reader);
}

bool AudioFileManager::load (const juce::File& file, juce::String& error)
{
    return load (file, error, {});
}

bool AudioFileManager::load (const juce::File& file, juce::String& error, const SourceCheck& check)
{
    juce::String detail;
    return load (file, error, detail, check);
}

bool AudioFileManager::load (const juce::File& file, juce::String& error, juce::String& detail,
                             const SourceCheck& check)
{
    ensureFormats();
    auto opened = openReader (file);
    return finishLoad (std::move (opened), file.getFileName(), file, juce::URL (file), error, detail, check);
}

bool AudioFileManager::load (const juce::URL& url, juce::String& error)
{
    ensureFormats();

    OpenedReader opened;
    if (auto stream = url.createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)))
    {
        auto guard = std::make_unique<ShortReadGuard> (std::move (stream));
        auto* guardPointer = guard.get();

        if (auto* reader = formatManager.createReaderFor (std::move (guard)))
            opened = {std::unique_ptr<juce::AudioFormatReader> (reader), guardPointer, {}};
    }

    const bool local = url.isLocalFile();
    const auto name = local ? url.getLocalFile().getFileName() : juce::URL::removeEscapeChars (url.getFileName());
    const auto file = local ? url.getLocalFile() : juce::File::getCurrentWorkingDirectory().getChildFile (name);

    juce::String detail;
    return finishLoad (std::move (opened), name, file, url, error, detail);
}

bool AudioFileManager::isKnownExtension (const juce::String& extension) const
{
    for (const auto* known : kKnownExtensions)
        if (extension == known)
            return true;

    for (int i = 0; i < formatManager.getNumKnownFormats(); ++i)
        if (formatManager.getKnownFormat (i)->getFileExtensions().contains (extension, true))
            return true;

    return false;
}

bool AudioFileManager::finishLoad (OpenedReader opened, const juce::String& name, const juce::File& file,
                                   const juce::URL& url, juce::String& error, juce::String& detail,
                                   const SourceCheck& check)
{
    auto* reader = opened.reader.get();

    if (check)
    {
        juce::String checkDetail;
        if (! check (reader, error, checkDetail))
        {
            detail = checkDetail.isNotEmpty() ? checkDetail : opened.failure;
            return false;
        }
    }

    if (reader == nullptr)
    {
        const auto extension = extensionForDisplayName (name).toLowerCase();
        error = isKnownExtension (extension) ? kDamagedFileMessage : kUnsupportedTypeMessage;
        detail = opened.failure;
        return false;
    }

    // Past the opening, what went wrong is in the file itself: the detail
    // says which file.
    const auto refuse = [&error, &detail, &file] (const char* message)
    {
        error = message;
        detail = file.getFullPathName();
        return false;
    };

    // The whole song is held with a 32-bit frame count; the request driver
    // refuses anything near this long before loading.
    if (reader->lengthInSamples > std::numeric_limits<int>::max())
        return refuse (kDamagedFileMessage);

    if (opened.damaged)
        return refuse (kDamagedFileMessage);

    const auto frames = static_cast<int> (reader->lengthInSamples);
    if (frames <= 0)
        return refuse (kEmptyFileMessage);

    const bool checkShortReads = opened.guard != nullptr && readsPcmFromStream (formatManager, *reader);

    // A PCM header can promise far more frames than the file holds; refuse it
    // before allocating (and clearing) a buffer for all of them.
    if (checkShortReads)
    {
        const auto bytesPerFrame = static_cast<juce::int64> (reader->numChannels) * (reader->bitsPerSample / 8);
        const auto fileBytes = opened.guard->getTotalLength();
        if (fileBytes >= 0 && bytesPerFrame > 0 && fileBytes / bytesPerFrame < static_cast<juce::int64> (frames))
            return refuse (kDamagedFileMessage);
    }

    auto newBuffer = readAll (opened, frames, checkShortReads);

    // A floating-point file can hold NaN or infinite samples: no meter or stage
    // can make sense of them, so such a file counts as damaged.
    if (newBuffer == nullptr || newBuffer->getNumSamples() != frames || ! allSamplesFinite (*newBuffer))
        return refuse (kDamagedFileMessage);

    buffer = std::move (newBuffer);
    sampleRate = reader->sampleRate;
    displayName = name;
    formatName = extensionForDisplayName (name).trimCharactersAtStart (".").toUpperCase();
    bitsPerSample = static_cast<int> (reader->bitsPerSample);
    sourceChannels = static_cast<int> (reader->numChannels);
    sourceFile = file;
    sourceUrl = url;

    const auto& pairs = reader->metadataValues;
    aiMetadataDetected = false;
    for (const auto& value : pairs.getAllValues())
        aiMetadataDetected = aiMetadataDetected || MetadataCleaner::looksLikeAiJunk (value);

    metadata = MetadataCleaner::fromFileHints (pairs, file);
    overview = computeOverview (*buffer, kOverviewBins);
    return true;
}

std::shared_ptr<juce::AudioBuffer<float>> AudioFileManager::readAll (OpenedReader& opened, int frames,
                                                                     bool checkShortReads)
{
    // The decoders of compressed types already hold the song: it is taken
    // over, not copied.
    if (auto* decoded = dynamic_cast<FfmpegAudioFormat::Reader*> (opened.reader.get()))
        return decoded->takeStereoAudio();

    auto newBuffer = std::make_shared<juce::AudioBuffer<float>> (2, frames);
    // Both channels lie in one block after the channel list.
    auto* const samples = newBuffer->getWritePointer (0);
    const auto bytes = sizeof (float) * 2 * static_cast<size_t> (frames);
    HugePages::advise (samples, bytes);

    if (checkShortReads)
        opened.guard->arm();

    // Left and right requested: a mono source fills both channels, a source
    // with more channels gives its first two. Read a stretch at a time so
    // that a cancellation is answered while a long file loads. The second
    // core has the buffer's pages backed meanwhile, ahead of the reading.
    constexpr int kFramesPerRead = 1 << 18;
    bool read = true;
    BlockPipeline::runSideBySide (
        [samples, bytes] { HugePages::populate (samples, bytes); },
        [&]
        {
            for (int start = 0; start < frames && read; start += kFramesPerRead)
            {
                const auto count = juce::jmin (kFramesPerRead, frames - start);
                read = (cancel == nullptr || ! cancel->load())
                       && opened.reader->read (newBuffer.get(), start, count, start, true, true);
                if (read && progress)
                    progress (static_cast<float> (static_cast<double> (start + count) / static_cast<double> (frames)));
            }
        });
    if (! read || (checkShortReads && opened.guard->sawShortRead()))
        return {};

    return newBuffer;
}

juce::String AudioFileManager::extensionForDisplayName (const juce::String& name)
{
    auto leaf = name;
    if (leaf.containsChar ('/'))
        leaf = leaf.fromLastOccurrenceOf ("/", false, false);
    if (leaf.containsChar ('\\'))
        leaf = leaf.fromLastOccurrenceOf ("\\", false, false);

    const auto dot = leaf.lastIndexOfChar ('.');
    return dot <= 0 ? juce::String() : leaf.substring (dot);
}

std::vector<float> AudioFileManager::computeOverview (const juce::AudioBuffer<float>& source, int bins)
{
    std::vector<float> result;

    const auto n = static_cast<juce::int64> (source.getNumSamples());
    const auto channels = source.getNumChannels();
    if (n <= 0 || channels <= 0)
        return result;

    const auto binCount = juce::jmax (2, bins);
    result.resize (static_cast<size_t> (binCount) * static_cast<size_t> (channels) * 2, 0.0f);

    for (int k = 0; k < binCount; ++k)
    {
        const auto begin = static_cast<int> (static_cast<juce::int64> (k) * n / binCount);
        const auto end = static_cast<int> (static_cast<juce::int64> (k + 1) * n / binCount);

        for (int c = 0; c < channels; ++c)
        {
            // Both ends start at 0, so a bin's minimum is never above 0 and its
            // maximum never below; an empty bin stays (0, 0).
            float low = 0.0f;
            float high = 0.0f;

            if (end > begin)
            {
                const auto range =
                    juce::FloatVectorOperations::findMinAndMax (source.getReadPointer (c, begin), end - begin);
                low = juce::jmin (low, range.getStart());
                high = juce::jmax (high, range.getEnd());
            }

            const auto pair = (static_cast<size_t> (k) * static_cast<size_t> (channels) + static_cast<size_t> (c)) * 2;
            result[pair] = low;
            result[pair + 1] = high;
        }
    }

    return result;
}

void AudioFileManager::buildOverview (int bins)
{
    overview.clear();
    if (buffer != nullptr)
        overview = computeOverview (*buffer, bins);
}

void AudioFileManager::clear()
{
    buffer = std::make_shared<juce::AudioBuffer<float>>();
    overview.clear();
    displayName = {};
    formatName = {};
    bitsPerSample = 0;
    sourceChannels = 0;
    sourceFile = juce::File();
    sourceUrl = juce::URL();
    metadata = TrackMetadata();
    aiMetadataDetected = false;
}

void AudioFileManager::swapLoadedContent (AudioFileManager& other)
{
    std::swap (buffer, other.buffer);
    std::swap (sampleRate, other.sampleRate);
    std::swap (displayName, other.displayName);
    std::swap (formatName, other.formatName);
    std::swap (bitsPerSample, other.bitsPerSample);
    std::swap (sourceChannels, other.sourceChannels);
    std::swap (sourceFile, other.sourceFile);
    std::swap (sourceUrl, other.sourceUrl);
    std::swap (metadata, other.metadata);
    std::swap (aiMetadataDetected, other.aiMetadataDetected);
    std::swap (overview, other.overview);
}
} // namespace lathewise
