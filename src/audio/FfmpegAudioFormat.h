#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <memory>

namespace lathewise
{
/** A read-only juce::AudioFormat backed by FFmpeg's demuxers and decoders. It
    takes the place of the platform's system audio decoder (M4A/AAC, MP3, CAF,
    Opus) and of the FLAC and Ogg Vorbis readers, whose library versions pad
    undecodable or missing audio with silence and report success.

    The reader decodes the whole stream to 32-bit float when it is opened: the
    loader reads everything anyway, and only a complete decode gives the exact
    length. A FLAC song of more than some twelve seconds is decoded in two
    halves side by side, meeting on a frame both decoded identically. Lengths
    are sample-accurate: the decoder's start skip (encoder delay, Opus
    pre-skip) and the end padding that MP3 gapless headers and Ogg granule
    positions describe are honoured by FFmpeg, and an MP4 edit list's duration
    trims the AAC encoder's padding at the end. A stream that fails to demux or
    decode anywhere, or ends short of the length its container declares, still
    opens (so the loader can report it as damaged) but every read fails. */
class FfmpegAudioFormat : public juce::AudioFormat
{
public:
    /** demuxerNames are FFmpeg demuxer names ("mov", "mp3", "ogg", ...) the format
        accepts; a stream in any other container is not opened. */
    FfmpegAudioFormat (const juce::String& name, const juce::StringArray& extensions,
                       const juce::StringArray& demuxerNames);

    /** The decoder in the platform decoder's place: ".m4a", ".mp4", ".aac",
        ".caf", ".mp3", ".opus". */
    static std::unique_ptr<FfmpegAudioFormat> createSystemDecoder();
    /** The reader in the FLAC slot: ".flac". */
    static std::unique_ptr<FfmpegAudioFormat> createFlacDecoder();
    /** The reader in the Ogg Vorbis slot: ".ogg". */
    static std::unique_ptr<FfmpegAudioFormat> createOggDecoder();

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              bool deleteStreamIfOpeningFails) override;

    /** Decoding only: always nullptr. */
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override;
    using juce::AudioFormat::createWriterFor;

    /** Decoding polls this flag once per packet and stops, the stream counting
        as damaged, once it reads true. nullptr: never cancelled. */
    void setCancelFlag (const std::atomic<bool>* flag) noexcept { cancel = flag; }

    /** Called on the opening thread while a stream decodes, with the share of
        it decoded so far (0 to 1, rising, at most some thousand calls a
        stream); returning false stops the decode, the stream then counting as
        damaged. Empty: never called. */
    using DecodeProgress = std::function<bool (double share)>;
    void setDecodeProgress (DecodeProgress function) { decodeProgress = std::move (function); }

    /** The reader: holds the decoded stream, every channel as float. */
    class Reader : public juce::AudioFormatReader
    {
    public:
        Reader (juce::InputStream* sourceStream, const juce::String& name);

        bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                          juce::int64 startSampleInFile, int numSamples) override;

        /** True when decoding failed somewhere or the stream ended early; reads then fail. */
        bool isDamaged() const noexcept { return damaged; }

        /** True when the stream was decoded in two halves, one per core (a
            FLAC song of some length; the samples are those of one decode). */
        bool wasDecodedInHalves() const noexcept { return inHalves; }

        /** Hands the decoded song over as two channels without copying a
            stereo one (a mono song is doubled, of more channels the first two
            are kept); afterwards every read fails. nullptr when damaged. */
        std::shared_ptr<juce::AudioBuffer<float>> takeStereoAudio();

    private:
        friend class FfmpegAudioFormat;

        juce::AudioBuffer<float> samples;
        bool damaged = false;
        bool inHalves = false;
    };

    /** Decodes a stream once, from its start to its end, handing the frames
        over in order as they are decoded: it holds no more than the frames
        asked for and one of the codec's frames, whatever the stream's length,
        for checking a file too long to hold. The samples, the gapless
        trimming and the damage checks are those of the whole decode, which
        the reader does; the stream may be as long as a delivery. */
    class SequentialReader
    {
    public:
        ~SequentialReader();

        /** As the stream's first decoded frame states them. */
        double getSampleRate() const noexcept;
        int getNumChannels() const noexcept;

        /** Writes the next frames of the stream to dest (its channels beyond
            the stream's are left alone), up to numFrames from dest's start;
            returns how many. Fewer than asked only once the decode has
            stopped: at the end of the stream, on damage, cancel or the cap. */
        int read (juce::AudioBuffer<float>& dest, int numFrames);

        /** Whether the decode has stopped; the two below hold from then on. */
        bool hasFinished() const noexcept;
        /** True when the stream failed to decode, ended short of the length
            its container states, or reached the cap. */
        bool isDamaged() const noexcept;
        /** The length the whole decode's reader reports for the stream (for a
            damaged one, where decoding stopped, at least one frame). */
        juce::int64 getLengthInSamples() const noexcept;

    private:
        friend class FfmpegAudioFormat;
        struct State;
        explicit SequentialReader (std::unique_ptr<State> state);
        std::unique_ptr<State> state;
    };

    /** Opens stream for a sequential decode; nullptr when the stream is not
        one this format opens. The stream must outlive the reader. Polls the
        cancel flag (see setCancelFlag) once per packet; never calls the
        decode progress function. */
    std::unique_ptr<SequentialReader> createSequentialReader (juce::InputStream& stream);

private:
    juce::StringArray demuxers;
    const std::atomic<bool>* cancel = nullptr;
    DecodeProgress decodeProgress;
};
} // namespace lathewise
