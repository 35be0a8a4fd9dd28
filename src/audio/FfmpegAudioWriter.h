#pragma once

#include "FfmpegPointers.h"
#include "TrackMetadata.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

struct AVCodec;

namespace lathewise
{
/** A stereo juce::AudioFormatWriter that encodes with libavcodec and muxes with
    libavformat straight into a file: MP3 (LAME, with the Xing/LAME header that
    states encoder delay and padding), AAC-LC in an M4A (with the edit list
    that skips the encoder's priming frames and ends at the last delivered
    frame) and FLAC. Gapless decoders therefore return exactly the frames that
    were written.

    MP3 and M4A take 32-bit float samples. FLAC takes the audio library's
    left-justified 32-bit integers and keeps their top 16 or 24 bits, so a
    24-bit FLAC holds the same samples as a 24-bit WAV of the same audio.

    The stream is finished by flush(): the last partial frame, the encoders'
    delayed output and the container's trailer (the Xing/LAME header or the
    MP4 index) are written then, and whether everything reached the disk is
    its result. Writes after it fail. */
class FfmpegAudioWriter : public juce::AudioFormatWriter
{
public:
    enum class Codec
    {
        Mp3,
        Aac,
        Flac
    };

    struct Setup
    {
        Codec codec = Codec::Mp3;
        double sampleRate = 44100.0;
        int bitRateKbps = 320;  // MP3 and AAC
        int bitsPerSample = 24; // FLAC: 16 or 24
        TrackMetadata tags;     // written as ID3v2, MP4 atoms or Vorbis comments
    };

    /** The writer on a new file at path; nullptr with error filled when the
        encoder is missing, refuses the setup, or the file cannot be created. */
    static std::unique_ptr<FfmpegAudioWriter> create (const juce::File& file, const Setup& setup, juce::String& error);

    /** Whether this build's libavcodec has the codec's encoder. */
    static bool isAvailable (Codec codec);

    /** The same; false fills error with the codec's unavailable message and
        detail with what is missing (an FFmpeg library, or the encoder). */
    static bool checkAvailable (Codec codec, juce::String& error, juce::String& detail);

    ~FfmpegAudioWriter() override = default;

    bool write (const int** samplesToWrite, int numSamples) override;
    bool flush() override;

    static constexpr const char* kMp3UnavailableMessage = "MP3 export is not available on this platform.";
    static constexpr const char* kAacUnavailableMessage = "AAC export is not available on this platform.";
    static constexpr const char* kFlacUnavailableMessage = "FLAC export is not available on this platform.";
    static constexpr const char* kCannotCreateFileMessage =
        "Could not create the master file. Pick another folder or name.";

private:
    FfmpegAudioWriter (const Setup& setup);

    bool open (const juce::File& file, juce::String& error);
    bool openEncoder (const AVCodec& encoder, juce::String& error);
    bool openFile (const juce::File& file, juce::String& error);
    bool prepareFrame (juce::String& error);
    bool sendFrame();
    bool drain();

    Setup setup;
    FfmpegPointers::Output format;
    FfmpegPointers::CodecContext codec;
    FfmpegPointers::Frame frame;
    FfmpegPointers::Packet packet;
    juce::File outputFile;
    int frameCapacity = 0; // frames per encoder frame
    int framesPending = 0; // frames filled in the current encoder frame
    long long framesSent = 0;
    bool failed = false;
    bool finished = false;
};
} // namespace lathewise
