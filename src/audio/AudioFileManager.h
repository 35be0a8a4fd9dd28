#pragma once

#include "TrackMetadata.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace lathewise
{
/** One decoded song: always two channels of 32-bit float after a successful
    load, with its sample rate, a few format facts, where it came from, its
    cleaned track metadata and a min/max waveform overview.

    A failed load leaves everything exactly as it was. The samples are held
    through a shared pointer, so whoever took a reference keeps them alive when
    the manager clears or reloads. */
class AudioFileManager
{
public:
    static constexpr int kOverviewBins = 2048;

    static constexpr const char* kUnsupportedTypeMessage =
        "That file type isn't supported. Try WAV, AIFF, FLAC, MP3, or M4A.";
    static constexpr const char* kDamagedFileMessage =
        "This music file is incomplete or damaged and could not be decoded safely.";
    static constexpr const char* kEmptyFileMessage = "This music file looks empty.";

    AudioFileManager();
    ~AudioFileManager();

    AudioFileManager (const AudioFileManager&) = delete;
    AudioFileManager& operator= (const AudioFileManager&) = delete;

    /** Registers the basic formats in the order they are tried: WAV, AIFF, FLAC,
        Ogg Vorbis, the system decoder (M4A/AAC, MP3, CAF, Opus). A file is
        offered only to the formats claiming its extension. */
    static void registerBasicFormats (juce::AudioFormatManager& formats);

    /** Registers the basic formats if this manager's registry has none. */
    void ensureFormats();

    /** Decodes a file. On false, error holds a sentence for the user and the
        manager is unchanged; on true, error is left as it was. */
    bool load (const juce::File& file, juce::String& error);

    /** A reader of a regular file by the same formats and WAV layout checks as
        load, for reading it in pieces; null when none reads it. */
    std::unique_ptr<juce::AudioFormatReader> createReaderFor (const juce::File& file);

    /** Looks at the opened reader (rate, channels, length) before its audio is
        read, or at nullptr when no format could open the file; false, with a
        sentence in error, refuses the file. detail may say what exactly; left
        empty, the loader's own detail is given. */
    using SourceCheck =
        std::function<bool (const juce::AudioFormatReader* reader, juce::String& error, juce::String& detail)>;

    /** The same, refusing what check refuses: the caller's limits applied to
        the one decode of the file. */
    bool load (const juce::File& file, juce::String& error, const SourceCheck& check);

    /** The same; on false, detail names the file and what is wrong with it
        (the system's reason when it cannot be opened, the FFmpeg library that
        is missing for a compressed file). */
    bool load (const juce::File& file, juce::String& error, juce::String& detail, const SourceCheck& check);

    /** Loading polls this flag and fails (with the damaged-file message) soon
        after it reads true. nullptr: never cancelled. */
    void setCancelFlag (const std::atomic<bool>* flag);

    /** The share of the file read or decoded so far, 0 to 1. */
    using ProgressFunction = std::function<void (float share)>;

    /** Loading calls this on the loading thread as the file is read or
        decoded, with rising shares (a decode that starts over after a failed
        split may start low again). Empty: never called. */
    void setProgressFunction (ProgressFunction function);

    /** The same for a URL; only local file URLs can be opened in this build. */
    bool load (const juce::URL& url, juce::String& error);

    /** Back to the empty state; the sample rate keeps its last value. */
    void clear();

    /** Recomputes the overview with the given number of bins (at least 2). */
    void buildOverview (int bins);

    /** Exchanges the loaded content with another manager; each keeps its registry. */
    void swapLoadedContent (AudioFileManager& other);

    /** The extension of a display name with its dot (".WAV" for "song.WAV"),
        empty when there is none or the only dot starts the name. */
    static juce::String extensionForDisplayName (const juce::String& name);

    /** The min/max overview of a buffer: for bin k and channel c, the pair
        (minimum, maximum) at pair index k * channels + c, both including 0. */
    static std::vector<float> computeOverview (const juce::AudioBuffer<float>& buffer, int bins);

    bool hasAudio() const noexcept { return buffer != nullptr && buffer->getNumSamples() > 0; }
    const juce::AudioBuffer<float>& getBuffer() const noexcept { return *buffer; }
    std::shared_ptr<const juce::AudioBuffer<float>> getSharedBuffer() const noexcept { return buffer; }
    int getNumFrames() const noexcept { return buffer->getNumSamples(); }
    double getSampleRate() const noexcept { return sampleRate; }
    const juce::String& getDisplayName() const noexcept { return displayName; }
    const juce::String& getFormatName() const noexcept { return formatName; }
    int getBitsPerSample() const noexcept { return bitsPerSample; }
    /** The channels the file itself holds (1 for a mono file), before the load
        made two of them; 0 when nothing is loaded. */
    int getSourceChannels() const noexcept { return sourceChannels; }
    const juce::File& getSourceFile() const noexcept { return sourceFile; }
    const juce::URL& getSourceUrl() const noexcept { return sourceUrl; }
    const TrackMetadata& getMetadata() const noexcept { return metadata; }
    bool isAiMetadataDetected() const noexcept { return aiMetadataDetected; }
    const std::vector<float>& getOverview() const noexcept { return overview; }

private:
    struct OpenedReader;

    OpenedReader openReader (const juce::File& file);
    bool finishLoad (OpenedReader opened, const juce::String& name, const juce::File& file, const juce::URL& url,
                     juce::String& error, juce::String& detail, const SourceCheck& check = {});
    std::shared_ptr<juce::AudioBuffer<float>> readAll (OpenedReader& opened, int frames, bool checkShortReads);
    bool isKnownExtension (const juce::String& extension) const;

    std::shared_ptr<juce::AudioBuffer<float>> buffer;
    double sampleRate = 44100.0;
    juce::String displayName;
    juce::String formatName;
    int bitsPerSample = 0;
    int sourceChannels = 0;
    juce::File sourceFile;
    juce::URL sourceUrl;
    TrackMetadata metadata;
    bool aiMetadataDetected = false;
    std::vector<float> overview;

    juce::AudioFormatManager formatManager;
    const std::atomic<bool>* cancel = nullptr;
    ProgressFunction progress;
};
} // namespace lathewise
