// A matched export renders the chain before the loudness-match gain once and
// replays it for its later passes. These tests hold that to the delivered file
// and the float output of passes through the whole chain, sample for sample.
#include "render/BlockRenderer.h"
#include "render/ExportPipeline.h"
#include "render/OfflineRenderer.h"
#include "render/PreGainCache.h"

#include "chain/MasteringProcessor.h"

#include "settings/PresetManager.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include "ProgrammeSignals.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace lathewise;

namespace
{
/** The export with the choice of method. */
bool renderExport (const juce::AudioBuffer<float>& source, double rate, ParameterState settings,
                   const OfflineRenderer::Options& options, juce::String& error, bool reuse)
{
    // The settings come in by value, so nothing the export does to them reaches the caller, and
    // the full and the reused run start from the same values.
    return ExportPipeline::run (source, rate, "source.wav", settings, options, error, {}, {}, reuse);
}

/** The whole render in one buffer of the delivered frames. */
bool renderBlocks (const juce::AudioBuffer<float>& source, double rate, const ParameterState& settings,
                   PreGainCache* cache, std::vector<float>& out, RenderStats& stats,
                   const BlockRenderer::CancelFunction& cancel = {})
{
    // Clearing first lets a caller pass the same vector to several renders. After a cancelled
    // render it holds only the frames delivered before the stop.
    out.clear();
    // Only frames from start to start + count belong to the delivered audio, so the rest of the
    // block is left out. Samples are stored interleaved, channel 0 before channel 1, and values 2n
    // and 2n + 1 are frame n.
    const BlockRenderer::BlockSink sink = [&out] (const juce::AudioBuffer<float>& block, int start, int count)
    {
        for (int i = start; i < start + count; ++i)
            for (int ch = 0; ch < 2; ++ch)
                out.push_back (block.getSample (ch, i));
        return true;
    };
    // With a null cache this call runs the whole chain, which makes it the reference for the other
    // renders. With a cache the same call may record, replay the recording or hand on a kept
    // master, depending on what the cache already holds and on the settings.
    return BlockRenderer::process (source, rate, settings, stats, sink, {}, cancel, cache);
}

// Loads a preset through a manager that works in a fresh temporary folder, so the result does not
// depend on a folder in use. An unknown name is reported as a test failure, but the function still
// returns.
ParameterState presetSettings (const juce::String& name)
{
    test::TempFolder folder;
    const PresetManager presets (folder.get());
    ParameterState settings;
    EXPECT_TRUE (presets.loadPreset (name, settings)) << name;
    return settings;
}

/** Index of the first sample that differs (NaN equal to NaN), or -1. */
long long firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    // A length mismatch counts as a difference at index 0, so callers that expect -1 fail on it
    // too. Indexes are into interleaved samples: 7 means frame 3, channel 1.
    if (a.size() != b.size())
        return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && ! (std::isnan (a[i]) && std::isnan (b[i])))
            return static_cast<long long> (i);
    return -1;
}

// Returns the file's samples interleaved, in the same layout as renderBlocks. A file that can't be
// opened gives an empty vector, which then fails the size check or the comparison in the calling
// test.
std::vector<float> decodeWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    // The reader takes over the released stream, and the true flag has the stream deleted when no
    // reader can be made, so neither path leaks it.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    const auto frames = static_cast<int> (reader->lengthInSamples);
    juce::AudioBuffer<float> buffer (static_cast<int> (reader->numChannels), frames);
    reader->read (&buffer, 0, frames, 0, true, true);
    std::vector<float> samples;
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            samples.push_back (buffer.getSample (ch, i));
    return samples;
}

// One row describes a source and the settings for it. In the export test the matching finds the
// gain for targetLufs itself, while the tests that render blocks directly write normalizeGainDb by
// hand.
struct Case
{
    const char* preset;
    double rate;
    bool mono;
    float fadeSec; // fade-in and fade-out, seconds
    float targetLufs;
};

// Presets that reach every final character path and the tape hiss, at rates
// from 8 kHz to 96 kHz, a mono source, fades, and a target that needs the
// verification passes to correct the first gain.
const Case kCases[] = {
    {"Warm Tape Master", 44100.0, false, 0.25f, -14.0f},
    {"Punchy Streaming Master", 48000.0, true, 0.0f, -9.0f},
    {"GENRE / EDM + Loud", 96000.0, false, 0.1f, -11.0f},
    {"GENRE / Hip-Hop - Classic Warm", 22050.0, false, 0.0f, -13.0f},
    {"Neutral / Manual", 8000.0, false, 0.5f, -20.0f},
};

juce::AudioBuffer<float> sourceFor (const Case& c)
{
    auto source = test::makeBeatProgramme (c.rate, 1.0, -4.0, 7);
    if (c.mono)
    {
        // The mono source keeps channel 0 alone. The render still delivers two channels, so
        // expected sizes are counted as source frames times two for this case as well.
        juce::AudioBuffer<float> mono (1, source.getNumSamples());
        mono.copyFrom (0, 0, source, 0, 0, source.getNumSamples());
        return mono;
    }
    return source;
}

// Turns matching on but leaves the gain as the preset has it, so a test that needs a certain gain
// must set it after this call.
ParameterState matchedSettings (const Case& c)
{
    auto settings = presetSettings (c.preset);
    settings.normalizeActive = true;
    settings.targetLufs = c.targetLufs;
    settings.fadeInSec = c.fadeSec;
    settings.fadeOutSec = c.fadeSec;
    return settings;
}

TEST (MatchedExportReuse, DeliveredFileIsBitIdenticalToFullPasses)
{
    for (const auto& c : kCases)
    {
        const auto source = sourceFor (c);
        const auto settings = matchedSettings (c);
        test::TempFolder folder;

        std::vector<std::vector<float>> delivered;
        std::vector<juce::MemoryBlock> bytes;
        // The order fixes the indexes used below: entry 0 of both vectors comes from full passes,
        // entry 1 from the reusing export.
        for (const bool reuse : {false, true})
        {
            OfflineRenderer::Options options;
            options.outputFile = folder.file (reuse ? "reused.wav" : "full.wav");
            options.writeReport = false;
            juce::String error;
            ASSERT_TRUE (renderExport (source, c.rate, settings, options, error, reuse)) << c.preset << ": " << error;
            delivered.push_back (decodeWav (options.outputFile));
            // The raw bytes are kept beside the decoded samples. The samples show where two files
            // part, and the bytes also cover headers and anything else that decoding drops.
            juce::MemoryBlock data;
            ASSERT_TRUE (options.outputFile.loadFileAsData (data)) << c.preset;
            bytes.push_back (data);
        }

        // Checked before the comparison because two empty or equally shortened files would compare
        // as identical. A source of 8000 frames must give 16000 values.
        ASSERT_EQ (delivered[0].size(), static_cast<size_t> (source.getNumSamples()) * 2) << c.preset;
        EXPECT_EQ (firstDifference (delivered[0], delivered[1]), -1) << c.preset << " at " << c.rate << " Hz";
        EXPECT_TRUE (bytes[0] == bytes[1]) << c.preset << ": the WAV files differ";
    }
}

// The float output of a replayed pass, before any quantisation, for settings
// that differ from the recording's in everything read from the gain onward.
TEST (MatchedExportReuse, ReplayedPassEqualsWholeChainPass)
{
    for (const auto& c : kCases)
    {
        const auto source = sourceFor (c);
        auto recordedSettings = matchedSettings (c);
        recordedSettings.normalizeActive = false;
        recordedSettings.useTruePeak = false;

        PreGainCache cache;
        std::vector<float> recorded, replayed, whole, reference;
        OfflineRenderer::RenderStats recordedStats, replayedStats, wholeStats, referenceStats;
        ASSERT_TRUE (renderBlocks (source, c.rate, recordedSettings, &cache, recorded, recordedStats)) << c.preset;
        ASSERT_TRUE (cache.isRecorded()) << c.preset;
        ASSERT_TRUE (renderBlocks (source, c.rate, recordedSettings, nullptr, reference, referenceStats)) << c.preset;
        EXPECT_EQ (firstDifference (recorded, reference), -1) << c.preset << ": the recording pass changed";

        auto later = recordedSettings;
        later.normalizeActive = true;
        later.normalizeGainDb = 7.5f;
        later.useTruePeak = true;
        later.ceilingDb = -6.0f; // below what the soft clip leaves, so the limiter works
        later.masterVolDb = 2.0f;
        later.finalCharacter = FinalCharacter::SoftClip;
        later.targetLufs = recordedSettings.targetLufs - 6.0f; // read by the matching alone (an album track's)
        ASSERT_TRUE (cache.canReplay (source, c.rate, later)) << c.preset;
        ASSERT_TRUE (renderBlocks (source, c.rate, later, &cache, replayed, replayedStats)) << c.preset;
        ASSERT_TRUE (renderBlocks (source, c.rate, later, nullptr, whole, wholeStats)) << c.preset;

        EXPECT_EQ (firstDifference (replayed, whole), -1) << c.preset << " at " << c.rate << " Hz";
        EXPECT_EQ (replayedStats.measured.lufs, wholeStats.measured.lufs) << c.preset;
        EXPECT_EQ (replayedStats.measured.truePeak, wholeStats.measured.truePeak) << c.preset;
        EXPECT_EQ (replayedStats.maxGainReductionDb, wholeStats.maxGainReductionDb) << c.preset;
        EXPECT_GT (wholeStats.maxGainReductionDb, 0.0f) << c.preset << ": the limiter should work on the loud pass";
    }
}

// A setting read before the gain must not replay the recording: the pass runs
// the whole chain and the recording stays as it was.
TEST (MatchedExportReuse, SettingsBeforeTheGainRefuseTheRecording)
{
    const double rate = 44100.0;
    const auto source = test::makeBeatProgramme (rate, 0.5, -6.0, 3);
    const auto base = presetSettings ("Warm Tape Master");

    PreGainCache cache;
    std::vector<float> out;
    OfflineRenderer::RenderStats stats;
    ASSERT_TRUE (renderBlocks (source, rate, base, &cache, out, stats));
    // Plain auto makes a copy here, not a reference, so if a later pass overwrote the settings in
    // the cache, the comparison in the loop would notice.
    const auto firstRecording = cache.getRecordedSettings();

    struct Change
    {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*apply) (ParameterState&);
    };
    // Each row changes one setting, and it works only if the new value differs from the preset's.
    // That matters for the rows that assign a fixed value, such as fadeInSec and width: with a
    // preset that already held it, the cache would rightly accept.
    const Change changes[] = {
        {"punch", [] (ParameterState& s) { s.punch += 0.1f; }},
        {"fadeInSec", [] (ParameterState& s) { s.fadeInSec = 0.2f; }},
        {"tapeHiss", [] (ParameterState& s) { s.tapeHiss = 0.0f; }},
        {"eq band gain", [] (ParameterState& s) { s.eq[2].gainDb += 1.0f; }},
        {"width", [] (ParameterState& s) { s.width = 0.9f; }},
    };
    for (const auto& change : changes)
    {
        // Every row starts from a fresh copy of the base, so a refusal can be put down to that one
        // change.
        auto changed = base;
        change.apply (changed);
        EXPECT_FALSE (cache.canReplay (source, rate, changed)) << change.name;

        std::vector<float> viaCache, whole;
        OfflineRenderer::RenderStats a, b;
        // The pass is offered a recording it can't use and must still succeed by rendering
        // everything, with the same samples as a pass that had no cache.
        ASSERT_TRUE (renderBlocks (source, rate, changed, &cache, viaCache, a)) << change.name;
        ASSERT_TRUE (renderBlocks (source, rate, changed, nullptr, whole, b)) << change.name;
        EXPECT_EQ (firstDifference (viaCache, whole), -1) << change.name;
        EXPECT_TRUE (cache.getRecordedSettings() == firstRecording) << change.name;
    }

    // Another source or rate does not replay either.
    const auto other = test::makeBeatProgramme (rate, 0.5, -6.0, 4);
    // This source was made with the same arguments except the last, so the cache has to tell the
    // two apart by more than the rate and the settings.
    EXPECT_FALSE (cache.canReplay (other, rate, base));
    EXPECT_FALSE (cache.canReplay (source, 48000.0, base));
}

TEST (MatchedExportReuse, CacheBoundRefusesLongRendersAndCancelledRecordingIsNotKept)
{
    PreGainCache tooLong;
    // Two channels of float take 2 * sizeof (float) bytes per frame. With 4-byte floats, a bound
    // of 8000 bytes would allow 1000 frames and refuse 1001.
    const auto limitFrames = OfflineRenderer::kPreGainCacheMaxBytes / (2 * static_cast<int64_t> (sizeof (float)));
    EXPECT_FALSE (tooLong.allocate (limitFrames + 1));
    EXPECT_TRUE (tooLong.isUnavailable());
    EXPECT_EQ (tooLong.getRecordedFrames(), 0);

    // A recording pass that is cancelled part-way leaves nothing to replay,
    // and the next pass records afresh.
    const double rate = 44100.0;
    const auto source = test::makeBeatProgramme (rate, 0.5, -6.0, 5);
    const auto settings = presetSettings ("Punchy Streaming Master");
    PreGainCache cache;
    int polls = 0;
    std::vector<float> out, whole;
    OfflineRenderer::RenderStats stats;
    // Four polls let the render go on and the fifth stops it, so the pass has already begun when
    // it is cancelled.
    EXPECT_FALSE (renderBlocks (source, rate, settings, &cache, out, stats, [&polls] { return ++polls > 4; }));
    EXPECT_FALSE (cache.isRecorded());
    EXPECT_FALSE (cache.canReplay (source, rate, settings));

    // The same cache is used again on purpose: the cancelled attempt must leave it able to record,
    // not marked as unavailable.
    ASSERT_TRUE (renderBlocks (source, rate, settings, &cache, out, stats));
    EXPECT_TRUE (cache.isRecorded());
    ASSERT_TRUE (renderBlocks (source, rate, settings, nullptr, whole, stats));
    EXPECT_EQ (firstDifference (out, whole), -1);
}

// A verification pass keeps what it delivered; a later render with exactly its
// settings (the delivery render when matching ends on a verified pass) hands
// those frames on, and any other setting renders again.
TEST (MatchedExportReuse, KeptMasterIsHandedOnOnlyForTheSettingsThatMadeIt)
{
    for (const auto& c : kCases)
    {
        const auto source = sourceFor (c);
        auto measuring = matchedSettings (c);
        // The two settings differ only in the match gain and its switch, so the verifying pass can
        // use the recording that the measuring pass leaves behind.
        measuring.normalizeActive = false;
        auto verifying = matchedSettings (c);
        verifying.normalizeGainDb = 4.25f;

        PreGainCache cache;
        std::vector<float> out, verified, handedOn, whole;
        OfflineRenderer::RenderStats stats, verifiedStats, handedOnStats, wholeStats;
        ASSERT_TRUE (renderBlocks (source, c.rate, measuring, &cache, out, stats)) << c.preset;
        EXPECT_FALSE (cache.isMasterRecorded()) << c.preset << ": only passes with matching on keep their master";
        ASSERT_TRUE (renderBlocks (source, c.rate, verifying, &cache, verified, verifiedStats)) << c.preset;
        // Without this check the next render could quietly take another route and still give the
        // right samples, and the hand-on would go untested.
        ASSERT_TRUE (cache.canReplayMaster (source, c.rate, verifying)) << c.preset;

        ASSERT_TRUE (renderBlocks (source, c.rate, verifying, &cache, handedOn, handedOnStats)) << c.preset;
        ASSERT_TRUE (renderBlocks (source, c.rate, verifying, nullptr, whole, wholeStats)) << c.preset;
        EXPECT_EQ (firstDifference (handedOn, whole), -1) << c.preset << " at " << c.rate << " Hz";
        // The pass that stored the master is checked as well as the one that handed it on, since
        // keeping a copy must not change the delivered frames.
        EXPECT_EQ (firstDifference (verified, whole), -1) << c.preset;
        EXPECT_EQ (handedOnStats.measured.lufs, wholeStats.measured.lufs) << c.preset;
        EXPECT_EQ (handedOnStats.measured.truePeak, wholeStats.measured.truePeak) << c.preset;
        EXPECT_EQ (handedOnStats.measured.samplePeak, wholeStats.measured.samplePeak) << c.preset;
        EXPECT_EQ (handedOnStats.maxGainReductionDb, wholeStats.maxGainReductionDb) << c.preset;

        auto otherGain = verifying;
        // Half a decibel, 4.75 dB instead of 4.25 dB, is enough to refuse the kept master. The
        // render that follows must give what the whole chain gives at the new gain, not the stored
        // frames.
        otherGain.normalizeGainDb += 0.5f;
        EXPECT_FALSE (cache.canReplayMaster (source, c.rate, otherGain)) << c.preset;
        ASSERT_TRUE (renderBlocks (source, c.rate, otherGain, &cache, out, stats)) << c.preset;
        ASSERT_TRUE (renderBlocks (source, c.rate, otherGain, nullptr, whole, wholeStats)) << c.preset;
        EXPECT_EQ (firstDifference (out, whole), -1) << c.preset;
    }
}

TEST (MatchedExportReuse, KeptMasterStopsOnCancelAndStaysWithinTheBound)
{
    const double rate = 44100.0;
    const auto source = test::makeBeatProgramme (rate, 0.5, -6.0, 9);
    auto settings = presetSettings ("Punchy Streaming Master");
    // Copied before matching is switched on below, so this pass makes the recording and the next
    // one, with the gain, makes the kept master.
    auto measuring = settings;
    settings.normalizeActive = true;
    settings.normalizeGainDb = 2.0f;

    PreGainCache cache;
    std::vector<float> out;
    OfflineRenderer::RenderStats stats;
    ASSERT_TRUE (renderBlocks (source, rate, measuring, &cache, out, stats));
    ASSERT_TRUE (renderBlocks (source, rate, settings, &cache, out, stats));
    ASSERT_TRUE (cache.canReplayMaster (source, rate, settings));

    int polls = 0;
    EXPECT_FALSE (renderBlocks (source, rate, settings, &cache, out, stats, [&polls] { return ++polls > 3; }));
    // The first three polls return false and the fourth true, so a count of exactly 4 also shows
    // that nothing is polled after the stop.
    EXPECT_EQ (polls, 4) << "the hand-on polls before each block";

    // The recording and the kept master share one bound: a song too long for
    // both keeps only the recording.
    PreGainCache bounded;
    const auto limitFrames = OfflineRenderer::kPreGainCacheMaxBytes / (2 * static_cast<int64_t> (sizeof (float)));
    ASSERT_TRUE (bounded.allocate (1000));
    // The recording already holds 1000 frames, and 1000 + (limitFrames - 999) is limitFrames + 1,
    // one frame over the shared bound.
    EXPECT_FALSE (bounded.allocateMaster (limitFrames - 999));
    EXPECT_TRUE (bounded.isMasterUnavailable());
    EXPECT_EQ (bounded.getMaster().getNumSamples(), 0);
    PreGainCache fits;
    ASSERT_TRUE (fits.allocate (1000));
    EXPECT_TRUE (fits.allocateMaster (1000));
}

// A long song keeps no third copy beside the source and the recording.
TEST (MatchedExportReuse, KeptMasterOnlyForShortSongs)
{
    const auto maxFrames = PreGainCache::kMaxMasterBytes / (2 * static_cast<int64_t> (sizeof (float)));
    PreGainCache shortSong;
    ASSERT_TRUE (shortSong.allocate (1000));
    EXPECT_TRUE (shortSong.allocateMaster (maxFrames));
    EXPECT_EQ (shortSong.getMaster().getNumSamples(), maxFrames);
    PreGainCache longSong;
    // The recording is 1000 frames in both halves, so the accepted and the refused case differ by
    // a single frame of master. The limit itself is still allowed.
    ASSERT_TRUE (longSong.allocate (1000));
    EXPECT_FALSE (longSong.allocateMaster (maxFrames + 1));
    EXPECT_TRUE (longSong.isMasterUnavailable());
    EXPECT_EQ (longSong.getMaster().getNumSamples(), 0);
}

// Offline renders let the final character stage run only the path its weights
// rest on; the output must be what all five paths give.
TEST (MatchedExportReuse, FinalCharacterRunsOnlyTheRestingPathWithTheSameOutput)
{
    struct ModeCase
    {
        FinalCharacter mode;
        float masterVolDb;
        double rate;
    };
    const ModeCase cases[] = {
        {FinalCharacter::CleanSafe, 4.0f, 44100.0}, {FinalCharacter::AnalogConsole, 6.0f, 48000.0},
        {FinalCharacter::WarmTube, 9.0f, 44100.0},  {FinalCharacter::MagneticTape, 12.0f, 22050.0},
        {FinalCharacter::SoftClip, -3.0f, 96000.0}, {FinalCharacter::MagneticTape, 0.0f, 8000.0},
    };
    for (const auto& c : cases)
    {
        const auto source = test::makeBeatProgramme (c.rate, 0.4, -1.0, 11);
        auto settings = presetSettings ("Warm Tape Master");
        settings.finalCharacter = c.mode;
        settings.masterVolDb = c.masterVolDb; // the drive glides from 0 dB over the first blocks

        std::vector<std::vector<float>> outputs;
        for (const bool fixed : {false, true})
        {
            // Each run gets a new processor, so filters and gliding values start from the same
            // state and only the fixed-settings switch differs between the two.
            MasteringProcessor processor;
            processor.prepare (c.rate, OfflineRenderer::kBlockFrames);
            processor.setParameters (settings);
            processor.setFixedSettings (fixed);
            juce::AudioBuffer<float> work (2, OfflineRenderer::kBlockFrames);
            std::vector<float> out;
            for (int offset = 0; offset < source.getNumSamples(); offset += OfflineRenderer::kBlockFrames)
            {
                const int length = std::min (OfflineRenderer::kBlockFrames, source.getNumSamples() - offset);
                // The last block is usually shorter. Old contents need not be kept because both
                // channels are overwritten next, and the last flag reuses the memory already
                // allocated.
                work.setSize (2, length, false, false, true);
                for (int ch = 0; ch < 2; ++ch)
                    work.copyFrom (ch, 0, source, ch, offset, length);
                processor.process (work, offset, source.getNumSamples());
                // The output is collected with the chain's latency still in it and without a
                // flushed tail. Both runs are cut the same way, so they can be compared directly.
                for (int i = 0; i < length; ++i)
                    for (int ch = 0; ch < 2; ++ch)
                        out.push_back (work.getSample (ch, i));
            }
            outputs.push_back (out);
        }
        EXPECT_EQ (firstDifference (outputs[0], outputs[1]), -1)
            << finalCharacterLabel (static_cast<int> (c.mode)) << " at " << c.rate << " Hz";
    }
}
} // namespace
