// The reference program the "analyze" command is timed against: decodes a WAV
// or FLAC file with the audio library's own readers in blocks and measures it
// with libebur128 (integrated loudness, loudness range, sample and true peak),
// printing the readings as one line. Whole-process time is what is compared.
//
//   ebur128-analyze FILE
#include <juce_audio_formats/juce_audio_formats.h>

#include <ebur128.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

// Exits with 2 on wrong usage, 1 when the file cannot be opened, set up or decoded, and 0 once the
// readings are printed.
int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: ebur128-analyze FILE\n");
        return 2;
    }
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (
        formats.createReaderFor (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1])));
    if (reader == nullptr || reader->numChannels < 1 || reader->numChannels > 2)
    {
        std::fprintf (stderr, "ebur128-analyze: cannot read %s\n", argv[1]);
        return 1;
    }
    const auto channels = static_cast<unsigned> (reader->numChannels);
    const auto rate = static_cast<unsigned long> (reader->sampleRate);
    // libebur128 collects only what the mode flags request, so each reading queried after the loop
    // needs its flag here.
    ebur128_state* state = ebur128_init (
        channels, rate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK);
    if (state == nullptr)
        return 1;

    constexpr int kBlockFrames = 16384;
    juce::AudioBuffer<float> block (static_cast<int> (channels), kBlockFrames);
    // Sized once for a full block; a shorter last block fills only the front.
    std::vector<float> interleaved (static_cast<size_t> (kBlockFrames) * channels);
    for (juce::int64 position = 0; position < reader->lengthInSamples; position += kBlockFrames)
    {
        // The last block is cut to what remains: 40000 frames are read as 16384, 16384 and 7232.
        const auto count = static_cast<int> (std::min<juce::int64> (kBlockFrames, reader->lengthInSamples - position));
        if (! reader->read (&block, 0, count, position, true, true))
            return 1;
        // The reader delivers one array per channel, but libebur128 wants frames interleaved: in
        // stereo, the right sample of frame 2 lands at index 5.
        for (int i = 0; i < count; ++i)
            for (unsigned ch = 0; ch < channels; ++ch)
                interleaved[static_cast<size_t> (i) * channels + ch] = block.getSample (static_cast<int> (ch), i);
        ebur128_add_frames_float (state, interleaved.data(), static_cast<size_t> (count));
    }

    double integrated = 0.0, range = 0.0, samplePeak = 0.0, truePeak = 0.0;
    ebur128_loudness_global (state, &integrated);
    ebur128_loudness_range (state, &range);
    for (unsigned ch = 0; ch < channels; ++ch)
    {
        // Peaks come back per channel as linear amplitudes. The larger one is kept and turned into
        // decibels only when printed, so 0.5 shows as about -6.02.
        double peak = 0.0;
        ebur128_sample_peak (state, ch, &peak);
        samplePeak = std::max (samplePeak, peak);
        ebur128_true_peak (state, ch, &peak);
        truePeak = std::max (truePeak, peak);
    }
    // Frees the state and nulls the pointer, so all queries have to come before it.
    ebur128_destroy (&state);
    std::printf ("integrated %.3f LUFS, range %.3f LU, sample peak %.3f dBFS, true peak %.3f dBTP\n", integrated, range,
                 20.0 * std::log10 (samplePeak), 20.0 * std::log10 (truePeak));
    return 0;
}
