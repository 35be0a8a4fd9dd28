#include "ReferenceTrack.h"

#include "Cancellation.h"
#include "EventLine.h"
#include "RequestContext.h"
#include "RequestFailure.h"
#include "SourceLimits.h"
#include "core/BlockPipeline.h"
#include "core/VectorMath.h"
#include "metering/LoudnessAnalyzer.h"
#include "metering/ToneAnalyzer.h"
#include "metering/StreamingMeterProcessor.h"
#include "metering/TimelineAnalyzer.h"
#include "settings/MasteringAdvisor.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <cmath>
#include <thread>

namespace lathewise
{
namespace
{
/** The reference is read and measured in blocks of this many frames. */
constexpr int kReferenceBlockFrames = 16384;
/** How often the bar is moved while only the reference is still measured, ms. */
constexpr int kFollowMs = 50;

/** The reference's name in a failure's detail. */
juce::String asReference (const juce::String& detail, const juce::File& file)
{
    return "reference track: " + (detail.isNotEmpty() ? detail : file.getFullPathName());
}

/** A WAV or AIFF file too short for the frames its header promises: its
    reader would read silence for the missing ones. */
bool isTruncatedPcm (const juce::AudioFormatReader& reader, const juce::File& file)
{
    const auto format = reader.getFormatName();
    if (format != juce::WavAudioFormat().getFormatName() && format != juce::AiffAudioFormat().getFormatName())
        return false;
    const auto bytesPerFrame = static_cast<juce::int64> (reader.numChannels) * (reader.bitsPerSample / 8);
    return bytesPerFrame > 0 && file.getSize() / bytesPerFrame < reader.lengthInSamples;
}

juce::var widened (float value)
{
    return static_cast<double> (value);
}

juce::var curveVar (const ToneBands::Curve& curve)
{
    juce::Array<juce::var> bands;
    for (int b = 0; b < ToneBands::kCount; ++b)
    {
        // A band either song leaves empty has no difference to show.
        const float difference = curve[static_cast<size_t> (b)];
        bands.add (object ({{"frequencyHz", widened (ToneBands::nominalHz (b))},
                            {"differenceDb", std::isnan (difference) ? juce::var() : widened (difference)}}));
    }
    return bands;
}
} // namespace

bool ReferenceTrack::isNamed (const juce::var& request)
{
    const auto& reference = request["reference"];
    return ! reference.isVoid() && ! reference.isUndefined();
}

void ReferenceTrack::load (const juce::var& request, const char* cancelledMessage)
{
    const auto path = RequestContext::textOf (request, "reference");
    if (path.isEmpty())
        throw RequestFailure (SourceLimits::kUnsupportedSourceMessage,
                              "reference track: \"reference\" names no file (it must be a non-empty path)");
    file = RequestContext::pathFromText (path);
    formats.setCancelFlag (&cancelled);
    reader = formats.createReaderFor (file);
    juce::String error, detail;
    if (reader == nullptr)
    {
        // No reader: the loader says why, exactly as it does for a song.
        if (cancelled.load())
            throw RequestFailure (cancelledMessage);
        AudioFileManager loader;
        if (! loader.load (file, error, detail, SourceLimits::forFile (file)))
            throw RequestFailure (error, asReference (detail, file));
        throw RequestFailure (AudioFileManager::kDamagedFileMessage, asReference ({}, file));
    }
    if (! SourceLimits::forFile (file) (reader.get(), error, detail))
        throw RequestFailure (error, asReference (detail, file));
    if (isTruncatedPcm (*reader, file))
        throw RequestFailure (AudioFileManager::kDamagedFileMessage, asReference ({}, file));

    const double seconds = static_cast<double> (reader->lengthInSamples) / reader->sampleRate;
    if (seconds < kMinSeconds)
        throw RequestFailure (kNotEnoughAudioMessage,
                              asReference (file.getFullPathName() + " is " + juce::String (seconds, 2)
                                               + " s long; at least " + juce::String (kMinSeconds, 0) + " s are needed",
                                           file));
}

void ReferenceTrack::startOpening (const juce::var& request, const char* cancelledMessage)
{
    const auto open = [this, request, cancelledMessage]
    {
        try
        {
            load (request, cancelledMessage);
        }
        catch (...)
        {
            openingFailure = std::current_exception();
        }
    };
    if (BlockPipeline::isThreaded())
        opening = std::thread (open);
    else
        open();
}

void ReferenceTrack::finishOpening()
{
    if (opening.joinable())
        opening.join();
    if (openingFailure != nullptr)
        std::rethrow_exception (std::exchange (openingFailure, nullptr));
}

ReferenceTrack::~ReferenceTrack()
{
    if (opening.joinable())
        opening.join();
}

bool ReferenceTrack::measureReference (Measurement& measured, std::atomic<long long>& framesDone) const
{
    // Blocks are read, their loudness and tone measured a few ahead on one
    // core while their true peak is measured on the other.
    const auto length = static_cast<long long> (reader->lengthInSamples);
    auto loudness = std::make_unique<StreamingMeterProcessor>();
    auto peaks = std::make_unique<StreamingMeterProcessor>();
    loudness->prepare (reader->sampleRate);
    loudness->setReadings (StreamingMeterProcessor::kIntegrated | StreamingMeterProcessor::kRange);
    peaks->prepare (reader->sampleRate);
    peaks->setReadings (StreamingMeterProcessor::kTruePeak);
    ToneAnalyzer tone;
    tone.prepare (reader->sampleRate, length);

    struct Block
    {
        juce::AudioBuffer<float> audio{2, kReferenceBlockFrames};
        int frames = 0;
    };
    std::array<Block, 3> slots;
    const auto read = [&] (int64_t index, Block& block)
    {
        const long long start = index * kReferenceBlockFrames;
        block.frames = static_cast<int> (std::min<long long> (kReferenceBlockFrames, length - start));
        const auto* left = block.audio.getReadPointer (0);
        const auto* right = block.audio.getReadPointer (1);
        // Left and right requested: a mono reference fills both.
        if (cancelled.load() || ! reader->read (&block.audio, 0, block.frames, start, true, true)
            || ! VectorMath::allFinite (left, block.frames) || ! VectorMath::allFinite (right, block.frames))
            return false;
        loudness->process (left, right, block.frames, 1);
        tone.process (left, right, block.frames);
        return true;
    };
    const auto peak = [&] (int64_t index, Block& block)
    {
        peaks->process (block.audio.getReadPointer (0), block.audio.getReadPointer (1), block.frames, 1);
        framesDone.store (index * kReferenceBlockFrames + block.frames);
        return true;
    };
    if (! BlockPipeline::run (slots, (length + kReferenceBlockFrames - 1) / kReferenceBlockFrames, read, peak))
        return false;

    const auto snapshot = loudness->snapshot (0.0f, false);
    measured.reference = LoudnessAnalyzer::resultOf (snapshot);
    const auto peakReading = LoudnessAnalyzer::resultOf (peaks->snapshot (0.0f, false));
    measured.reference.truePeak = peakReading.truePeak;
    measured.reference.samplePeak = peakReading.samplePeak;
    measured.referenceRangeLu = snapshot.loudnessRangeValid ? snapshot.loudnessRangeLu : 0.0f;
    measured.referenceTone = tone.finish (measured.reference.lufs);
    return true;
}

ReferenceTrack::Measurement ReferenceTrack::measure (const AudioFileManager& song, const ProgressFunction& progress,
                                                     const char* cancelledMessage) const
{
    const auto& songBuffer = song.getBuffer();
    const double songFrames = songBuffer.getNumSamples();
    const auto referenceFrames = static_cast<double> (reader->lengthInSamples);
    std::atomic<long long> referenceDone{0};
    std::atomic<bool> referenceFinished{false};
    // The bar follows both: the song's share (its loudness, then its tone)
    // and the reference's frames read, each weighted by its length.
    double songShare = 0.0;
    const auto report = [&]
    {
        if (progress)
            progress (static_cast<float> ((songShare * songFrames + static_cast<double> (referenceDone.load()))
                                          / (songFrames + referenceFrames)));
    };
    const auto songProgress = [&] (double from, double to)
    {
        return [&, from, to] (float share)
        {
            songShare = from + (to - from) * static_cast<double> (share);
            report();
        };
    };

    Measurement measured;
    bool referenceRead = false;
    std::mutex finishing;
    std::condition_variable finished;
    BlockPipeline::runSideBySide (
        [&]
        {
            referenceRead = measureReference (measured, referenceDone);
            const std::lock_guard<std::mutex> lock (finishing);
            referenceFinished.store (true);
            finished.notify_one();
        },
        [&]
        {
            const auto reading =
                TimelineAnalyzer::analyze (songBuffer, song.getSampleRate(),
                                           TimelineGrid::forSong (songBuffer.getNumSamples(), song.getSampleRate()),
                                           &cancelled, true, BlockPipeline::isThreaded(), songProgress (0.0, 1.0));
            measured.song = reading.analysis;
            measured.songTone = reading.stream.tone;
            measured.songTimeline = reading.stream;
            // Then the bar follows the reference to its end.
            std::unique_lock<std::mutex> lock (finishing);
            while (! finished.wait_for (lock, std::chrono::milliseconds (kFollowMs),
                                        [&referenceFinished] { return referenceFinished.load(); }))
                report();
        });
    if (cancelled.load())
        throw RequestFailure (cancelledMessage);
    if (! referenceRead)
        throw RequestFailure (AudioFileManager::kDamagedFileMessage, asReference ({}, file));
    if (! (measured.reference.lufs > MasteringAdvisor::kMeasurableLufs) || ! measured.referenceTone.measurable)
        throw RequestFailure (kNotEnoughAudioMessage,
                              asReference (file.getFullPathName() + " has no passage loud enough to measure", file));
    return measured;
}

juce::var ReferenceTrack::toVar (const Measurement& measured) const
{
    const bool songMeasured = measured.songTone.measurable;
    const auto curve = ToneProfile::curveBetween (measured.songTone, measured.referenceTone);
    const auto ifSong = [songMeasured] (const juce::var& value) { return songMeasured ? value : juce::var(); };
    return object ({{"input", file.getFullPathName()},
                    {"lufs", widened (measured.reference.lufs)},
                    {"truePeak", widened (measured.reference.truePeak)},
                    {"samplePeak", widened (measured.reference.samplePeak)},
                    {"loudnessRangeLu", widened (measured.referenceRangeLu)},
                    {"widthRatio", widened (measured.referenceTone.widthRatio)},
                    {"songWidthRatio", ifSong (widened (measured.songTone.widthRatio))},
                    {"loudnessDifferenceLu", ifSong (widened (measured.song.lufs - measured.reference.lufs))},
                    {"tonalDistanceDb", ifSong (widened (ToneProfile::distanceDb (curve)))},
                    {"tonalCurve", ifSong (curveVar (curve))}});
}

ReferenceMatch::Readings ReferenceTrack::readingsFor (const Measurement& measured, const AudioFileManager& song)
{
    const auto& buffer = song.getBuffer();
    return {measured.song,
            measured.songTone,
            measured.reference,
            measured.referenceTone,
            song.getSampleRate(),
            DensityProfile::of (buffer.getReadPointer (0),
                                buffer.getReadPointer (std::min (buffer.getNumChannels(), 2) - 1),
                                buffer.getNumSamples(), song.getSampleRate())};
}
} // namespace lathewise
