// An album: every track read, measured and mastered two at a time, each
// track's files kept in hidden temporary files until every track is verified,
// then everything placed at once.
#include "AlbumCommand.h"

#include "Cancellation.h"
#include "DeliveryFiles.h"
#include "EventLine.h"
#include "RenderCommand.h"
#include "RequestFailure.h"
#include "SourceLimits.h"
#include "audio/AudioFileManager.h"
#include "core/BlockPipeline.h"
#include "core/EngineVersion.h"
#include "core/WorkPair.h"
#include "io/JsonWriter.h"
#include "render/AlbumMatcher.h"
#include "render/AlbumReport.h"
#include "render/DeliveryVerifier.h"
#include "render/ExportPipeline.h"
#include "render/LoudnessVerdict.h"
#include "render/ReleaseExport.h"
#include "render/ReleaseRun.h"

#include <cmath>
#include <memory>
#include <mutex>

namespace lathewise
{
namespace
{
constexpr const char* kCancelledMessage = DeliveryVerifier::kCancelledMessage;
constexpr float kMinProgressStep = 0.005f;
/** A track's share of its phase that reading it takes, when it is read. */
constexpr float kReadingShare = 0.3f;

juce::String trackName (size_t index, const AlbumRequest::Track& track)
{
    return "track " + juce::String (index + 1) + " (" + track.input.getFullPathName() + ")";
}

/** One bar for the whole album: each track's fraction of the phase running,
    the phase's share of the bar, the bar only rising. */
class AlbumBar
{
public:
    explicit AlbumBar (size_t trackCount) : fractions (trackCount, 0.0f) {}

    void startPhase (const char* phaseMessage, double phaseFrom, double phaseTo)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        message = phaseMessage;
        from = phaseFrom;
        to = phaseTo;
        std::fill (fractions.begin(), fractions.end(), 0.0f);
        emitLocked (from, true);
    }

    void track (size_t index, float fraction)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        fractions[index] = std::max (fractions[index], std::clamp (fraction, 0.0f, 1.0f));
        double sum = 0.0;
        for (const auto f : fractions)
            sum += f;
        emitLocked (from + (to - from) * sum / static_cast<double> (fractions.size()), false);
    }

    /** The whole phase's fraction, when one run does all of it. */
    void all (float fraction)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        emitLocked (from + (to - from) * std::clamp (static_cast<double> (fraction), 0.0, 1.0), false);
    }

private:
    void emitLocked (double value, bool always)
    {
        if (! (value > last) || (! always && value - last < kMinProgressStep))
            return;
        last = value;
        emitProgress (message, value);
    }

    std::mutex mutex;
    std::vector<float> fractions;
    const char* message = AlbumCommand::kMasteringMessage;
    double from = 0.0, to = 1.0, last = 0.0;
};

/** One track from its reading to its verified, unplaced files. Whatever it
    holds (its source, the chain's recording, its temporary files) goes with
    it. */
struct TrackJob
{
    const AlbumRequest::Track* request = nullptr;
    size_t index = 0;
    ParameterState settings;
    std::unique_ptr<AudioFileManager> audio;
    std::unique_ptr<PreGainCache> cache;
    juce::String sourceName;
    TrackMetadata metadata;
    RenderStats measured; // the measuring pass, album loudness only
    ParameterState measuredSettings;
    bool hasMeasuringPass = false;
    /** Where its master's render starts in its share of the bar: after its reading, when it is read. */
    float renderFrom = kReadingShare;
    std::vector<juce::Result> folders;
    ProgressFunction progress;
    CancelFunction cancel = [] { return cancelled.load(); };
    std::unique_ptr<ReleaseRun> run; // its own, unless the album is gapless
    std::vector<ExportOutcome> outcomes;
    double sampleRate = 0.0;
    int channels = 0;
    int64_t frames = 0;
};

/** The settings a track renders with: its own, or the album's. */
ParameterState settingsOf (const juce::var& parameters, const juce::String& where)
{
    ParameterState settings;
    ParameterState::ReadResult read;
    settings.fromVar (parameters, read);
    juce::String error, detail;
    if (! settings.validate (error, detail, read))
        throw RequestFailure (error, where + ": " + detail);
    return settings;
}

class Album
{
public:
    Album (const AlbumRequest& albumToUse, const juce::File& lockFileToUse)
        : album (albumToUse), lockFile (lockFileToUse), bar (albumToUse.tracks.size()),
          albumSettings (settingsOf (album.parameters, "the album's parameters")), matcher (albumToUse.tracks.size())
    {
        for (size_t i = 0; i < album.tracks.size(); ++i)
        {
            auto job = std::make_unique<TrackJob>();
            job->request = &album.tracks[i];
            job->index = i;
            job->settings = album.tracks[i].parameters.isVoid()
                                ? albumSettings
                                : settingsOf (album.tracks[i].parameters, trackName (i, album.tracks[i]));
            job->progress = [this, i] (float x)
            {
                const float from = jobs[i]->renderFrom;
                bar.track (i, from + (1.0f - from) * x);
            };
            jobs.push_back (std::move (job));
        }
    }

    void checkDestinations() const
    {
        const auto inputs = AlbumCommand::inputsOf (album);
        for (const auto& file : album.filesWritten())
            if (const auto why = DeliveryFiles::obstacle (file, inputs, lockFile); why.isNotEmpty())
                throw RequestFailure (RenderCommand::kDestinationMessage, why);
        for (auto& job : jobs)
            for (const auto& delivery : job->request->deliveries)
                job->folders.push_back (delivery.output.getParentDirectory().createDirectory());
    }

    bool albumLoudness() const
    {
        return album.loudness == AlbumRequest::Loudness::Album && albumSettings.normalizeActive;
    }

    /** Album loudness: every track's measuring pass, then each track's target. */
    void measure()
    {
        bar.startPhase (AlbumCommand::kMeasuringMessage, AlbumCommand::kMasteringFrom, AlbumCommand::kMeasuredAt);
        WorkPair::run (jobs.size(), BlockPipeline::isThreaded(), [this] (size_t i) { measureTrack (*jobs[i]); });
        gain = matcher.gainFor (albumSettings.targetLufs);
        for (auto& job : jobs)
        {
            job->settings.normalizeActive = true;
            job->settings.targetLufs = matcher.trackTarget (job->index, gain, albumSettings.targetLufs);
        }
    }

    void master()
    {
        bar.startPhase (AlbumCommand::kMasteringMessage,
                        albumLoudness() ? AlbumCommand::kMeasuredAt : AlbumCommand::kMasteringFrom,
                        AlbumCommand::kMasteredAt);
        WorkPair::run (jobs.size(), BlockPipeline::isThreaded(), [this] (size_t i) { masterTrack (*jobs[i]); });
    }

    /** A gapless album: every track read, joined into one programme, and
        mastered as one song whose deliveries are cut at the tracks' boundaries. */
    void masterGapless()
    {
        bar.startPhase (AlbumCommand::kReadingMessage, AlbumCommand::kMasteringFrom, AlbumCommand::kGaplessReadAt);
        WorkPair::run (jobs.size(), BlockPipeline::isThreaded(),
                       [this] (size_t i)
                       {
                           load (*jobs[i], 1.0f);
                           bar.track (i, 1.0f);
                       });
        checkOneStream();
        const auto programme = joined();
        const auto rate = jobs.front()->sampleRate;

        std::vector<std::vector<ExportOptions>> streams (album.tracks.front().deliveries.size());
        std::vector<int64_t> lengths;
        juce::StringArray names;
        for (auto& job : jobs)
        {
            for (size_t d = 0; d < streams.size(); ++d)
            {
                streams[d].push_back (
                    RenderCommand::deliveryOptions (job->request->deliveries[d], job->metadata, album.presetName));
                // The programme's limiter works across the cuts: a part has no timeline of its own.
                streams[d].back().readTimeline = false;
            }
            lengths.push_back (job->frames);
            names.add (job->sourceName);
        }
        juce::String error;
        int failed = -1;
        std::vector<ExportOptions> firstOfEach;
        for (const auto& stream : streams)
            firstOfEach.push_back (stream.front());
        if (! ReleaseExport::checkDeliveries (programme, rate, firstOfEach, error, failed))
            throw RequestFailure (error,
                                  "the album's programme of " + juce::String (programme.getNumSamples()) + " frames");

        bar.startPhase (AlbumCommand::kMasteringMessage, AlbumCommand::kGaplessReadAt, AlbumCommand::kMasteredAt);
        gaplessRun = std::make_unique<ReleaseRun> (programme, rate, albumSettings, streams, lengths, gaplessProgress,
                                                   gaplessCancel);
        gaplessRun->readProgramme();
        if (! gaplessRun->render (names))
            throw RequestFailure (gaplessRun->failure(),
                                  cancelled.load() ? juce::String() : whereGaplessFailed (gaplessRun->failedIndex()));
        for (auto& job : jobs)
        {
            job->outcomes = gaplessRun->outcomes (job->index);
            delivered.add (gaplessRun->programmeReadings (job->index).blocks);
        }
    }

    /** Every track's files, then the album's, into place; kept only once all are. */
    juce::var place()
    {
        if (cancelled.load())
            throw RequestFailure (kCancelledMessage);
        PlacedFiles placement;
        if (gaplessRun != nullptr && ! gaplessRun->place (placement))
            throw RequestFailure (gaplessRun->failure(), whereGaplessFailed (gaplessRun->failedIndex()));
        std::vector<juce::var> results;
        for (auto& job : jobs)
            results.push_back (placeTrack (*job, placement));
        const auto values = reportValues();
        const auto result = albumResult (values, results);
        juce::String detail;
        if (! DeliveryFiles::placeText (album.reportFile, AlbumReport::build (values), placement, detail, "\r\n")
            || ! DeliveryFiles::placeText (album.resultFile, JsonWriter::toString (result, false), placement, detail))
            throw RequestFailure (AlbumCommand::kAlbumFilesMessage, detail);
        if (cancelled.load())
            throw RequestFailure (kCancelledMessage);
        placement.keep();
        return result;
    }

private:
    /** One chain plays the whole programme: every track at the first one's rate and channels, and
        delivered at that rate. */
    void checkOneStream() const
    {
        const auto& first = *jobs.front();
        for (const auto& job : jobs)
        {
            if (job->sampleRate != first.sampleRate || job->channels != first.channels)
                throw RequestFailure (AlbumCommand::kGaplessShapeMessage,
                                      trackName (job->index, *job->request) + " is "
                                          + shapeOf (job->sampleRate, job->channels) + ", track 1 "
                                          + shapeOf (first.sampleRate, first.channels));
            for (const auto& delivery : job->request->deliveries)
                if (ExportPipeline::deliveryRateFor (delivery.kind, delivery.sampleRate, job->sampleRate)
                    != job->sampleRate)
                    throw RequestFailure (AlbumCommand::kGaplessShapeMessage,
                                          delivery.output.getFileName() + " would be delivered at another rate than "
                                              + "the tracks' " + juce::String (job->sampleRate, 0) + " Hz");
        }
    }

    static juce::String shapeOf (double rate, int channels)
    {
        return juce::String (rate, 0) + " Hz " + (channels == 1 ? "mono" : "stereo");
    }

    /** The tracks one after another, each track's source released once copied. */
    juce::AudioBuffer<float> joined()
    {
        int64_t total = 0;
        for (const auto& job : jobs)
            total += job->frames;
        juce::AudioBuffer<float> programme (jobs.front()->channels, static_cast<int> (total));
        int at = 0;
        for (auto& job : jobs)
        {
            const auto& source = job->audio->getBuffer();
            for (int ch = 0; ch < programme.getNumChannels(); ++ch)
                programme.copyFrom (ch, at, source, ch, 0, source.getNumSamples());
            at += source.getNumSamples();
            release (*job);
        }
        return programme;
    }

    juce::String whereGaplessFailed (int delivery) const
    {
        const auto& deliveries = album.tracks.front().deliveries;
        if (delivery < 0 || delivery >= static_cast<int> (deliveries.size()))
            return {};
        return "delivery " + juce::String (delivery + 1) + " of every track ("
               + deliveries[static_cast<size_t> (delivery)].output.getFileName() + " of track 1)";
    }

    /** Reads the track; its reading takes share of its fraction of the phase. */
    void load (TrackJob& job, float share = kReadingShare)
    {
        auto audio = std::make_unique<AudioFileManager>();
        audio->setCancelFlag (&cancelled);
        audio->setProgressFunction ([this, &job, share] (float x) { bar.track (job.index, share * x); });
        juce::String error, detail;
        const auto& input = job.request->input;
        const bool loaded = audio->load (input, error, detail, SourceLimits::forFile (input, job.request->entry));
        audio->setProgressFunction ({});
        if (cancelled.load())
            throw RequestFailure (kCancelledMessage);
        if (! loaded)
            throw RequestFailure (error, trackName (job.index, *job.request) + (detail.isEmpty() ? "" : ": " + detail));
        job.sourceName = audio->getDisplayName();
        job.metadata = metadataOf (job, audio->getMetadata());
        job.sampleRate = audio->getSampleRate();
        job.channels = audio->getBuffer().getNumChannels();
        job.frames = audio->getNumFrames();
        job.audio = std::move (audio);
    }

    TrackMetadata metadataOf (const TrackJob& job, TrackMetadata metadata) const
    {
        const auto& track = *job.request;
        if (track.title.isNotEmpty())
            metadata.title = TrackMetadata::bounded (track.title);
        if (const auto artist = track.artist.isNotEmpty() ? track.artist : album.artist; artist.isNotEmpty())
            metadata.artist = TrackMetadata::bounded (artist);
        if (album.albumTitle.isNotEmpty())
            metadata.album = TrackMetadata::bounded (album.albumTitle);
        return metadata;
    }

    /** Whether a track of bytes (its source and the chain's recording) may
        stay in memory until its master; reserves the room when it may. */
    bool reserve (int64_t bytes)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (keptBytes + bytes > AlbumCommand::kKeptBytes)
            return false;
        keptBytes += bytes;
        return true;
    }

    void measureTrack (TrackJob& job)
    {
        load (job);
        const auto& source = job.audio->getBuffer();
        const auto bytes =
            2 * static_cast<int64_t> (source.getNumSamples()) * 2 * static_cast<int64_t> (sizeof (float));
        const bool keep = reserve (bytes);
        if (keep)
            job.cache = std::make_unique<PreGainCache>();
        StreamingMeterProcessor::Histogram blocks;
        job.measuredSettings = job.settings;
        const auto progress = [this, &job] (float x)
        { bar.track (job.index, kReadingShare + (1.0f - kReadingShare) * x); };
        if (! LoudnessMatcher::measure (source, job.audio->getSampleRate(), job.settings, job.cache.get(), job.measured,
                                        &blocks, progress, job.cancel))
            throw RequestFailure (cancelled.load() ? kCancelledMessage
                                                   : LoudnessMatcher::kLoudnessAnalysisFailedMessage,
                                  cancelled.load() ? juce::String() : trackName (job.index, *job.request));
        job.hasMeasuringPass = true;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            matcher.add (job.index, blocks, job.measured.measured.lufs, job.measured.measured.truePeak, job.settings);
        }
        if (! keep)
            release (job);
        bar.track (job.index, 1.0f);
    }

    void masterTrack (TrackJob& job)
    {
        // A track kept since its measuring pass is not read again.
        job.renderFrom = job.audio != nullptr ? 0.0f : kReadingShare;
        if (job.audio == nullptr)
            load (job);
        const auto& source = job.audio->getBuffer();
        std::vector<ExportOptions> options;
        for (const auto& delivery : job.request->deliveries)
        {
            options.push_back (RenderCommand::deliveryOptions (delivery, job.metadata, album.presetName));
            options.back().reportNote = noteFor();
        }
        juce::String error;
        int failed = -1;
        if (! ReleaseExport::checkDeliveries (source, job.audio->getSampleRate(), options, error, failed))
            throw RequestFailure (error, whereFailed (job, failed, error));
        job.run = std::make_unique<ReleaseRun> (source, job.audio->getSampleRate(), job.settings, options, job.progress,
                                                job.cancel, job.cache.get());
        job.run->readProgramme();
        if (job.hasMeasuringPass)
            job.run->useMeasuringPass (job.measuredSettings, job.measured);
        if (! job.run->render (juce::StringArray (job.sourceName)))
            throw RequestFailure (job.run->failure(),
                                  cancelled.load() ? juce::String()
                                                   : whereFailed (job, job.run->failedIndex(), job.run->failure()));
        {
            const std::lock_guard<std::mutex> lock (mutex);
            delivered.add (job.run->programmeReadings().blocks);
        }
        job.outcomes = job.run->outcomes();
        release (job);
        bar.track (job.index, 1.0f);
    }

    /** The track's source and recording go; its unplaced files stay. */
    void release (TrackJob& job)
    {
        job.audio.reset();
        job.cache.reset();
    }

    juce::String noteFor() const
    {
        if (! albumLoudness())
            return {};
        return "Album loudness: one gain of "
               + LoudnessVerdict::textOfTenths (LoudnessVerdict::tenthsOf (gain.gainDb), true)
               + " dB for the album (target "
               + LoudnessVerdict::textOfTenths (LoudnessVerdict::tenthsOf (albumSettings.targetLufs), false)
               + " LUFS); this track's target is where that gain puts it";
    }

    /** Which track and delivery a failure concerns, and why where the system says. */
    juce::String whereFailed (const TrackJob& job, int delivery, const juce::String& error) const
    {
        auto where = trackName (job.index, *job.request);
        const auto& deliveries = job.request->deliveries;
        if (delivery < 0 || delivery >= static_cast<int> (deliveries.size()))
            return where;
        const auto index = static_cast<size_t> (delivery);
        where << ", delivery " << (delivery + 1) << " (" << deliveries[index].output.getFullPathName() << ")";
        if (const auto why = DeliveryFiles::whyRenderFailed (deliveries[index].output, job.folders[index], error);
            why.isNotEmpty())
            where << ": " << why;
        return where;
    }

    juce::var placeTrack (TrackJob& job, PlacedFiles& placement)
    {
        if (job.run != nullptr && ! job.run->place (placement))
            throw RequestFailure (job.run->failure(), whereFailed (job, job.run->failedIndex(), job.run->failure()));
        const auto isList = DeliveryRequest::isList (job.request->entry);
        auto result = RenderCommand::resultOf (job.settings, job.request->deliveries, isList, job.outcomes);
        result.getDynamicObject()->setProperty ("message", AlbumCommand::kReadyMessage);
        juce::String detail;
        if (! DeliveryFiles::placeText (job.request->resultFile, JsonWriter::toString (result, false), placement,
                                        detail))
            throw RequestFailure (AlbumCommand::kAlbumFilesMessage, detail);
        return result;
    }

    AlbumReport::Values reportValues() const
    {
        AlbumReport::Values values;
        values.albumTitle = album.albumTitle;
        values.artist = album.artist;
        values.albumLoudness = album.loudness == AlbumRequest::Loudness::Album;
        values.matched = albumLoudness() || (! values.albumLoudness && anyMatched());
        values.gapless = album.gapless;
        values.targetLufs = albumSettings.targetLufs;
        if (albumLoudness() && ! album.gapless)
        {
            values.albumGainDb = gain.gainDb;
            values.stop = gain.stop;
            values.beforeLufs = gain.unmatchedLufs;
        }
        else if (albumLoudness())
        {
            // The programme's own matching: one gain, the same in every track.
            values.albumGainDb = jobs.front()->outcomes.front().normalizeGainDb;
            values.stop = jobs.front()->outcomes.front().matchStop;
        }
        values.afterLufs = delivered.integratedLufs();
        for (const auto& job : jobs)
        {
            const auto& first = job->outcomes.front();
            AlbumReport::Track track;
            track.title = job->metadata.title;
            track.fileName = job->request->deliveries.front().output.getFileName();
            track.lufs = first.stats.measured.lufs;
            const auto& run = job->run != nullptr ? *job->run : *gaplessRun;
            track.loudnessRangeLu = run.programmeReadings (job->run != nullptr ? 0 : job->index).loudnessRangeLu;
            track.truePeak = first.stats.measured.truePeak;
            track.gainDb = first.normalizeActive ? first.normalizeGainDb : 0.0f;
            if (albumLoudness() && ! album.gapless)
                track.beforeLufs = job->measured.measured.lufs;
            values.tracks.push_back (track);
        }
        values.date = juce::Time::getCurrentTime();
        return values;
    }

    bool anyMatched() const
    {
        return std::any_of (jobs.begin(), jobs.end(), [] (const auto& job) { return job->settings.normalizeActive; });
    }

    juce::var albumResult (const AlbumReport::Values& values, const std::vector<juce::var>& results) const;

    const AlbumRequest& album;
    const juce::File lockFile;
    AlbumBar bar;
    const ParameterState albumSettings;
    std::vector<std::unique_ptr<TrackJob>> jobs;
    std::mutex mutex;
    int64_t keptBytes = 0;
    AlbumMatcher matcher;
    AlbumMatcher::Gain gain;
    ProgrammeLoudness delivered;
    // The gapless run holds on to its progress and cancel.
    const ProgressFunction gaplessProgress = [this] (float x) { bar.all (x); };
    const CancelFunction gaplessCancel = [] { return cancelled.load(); };
    std::unique_ptr<ReleaseRun> gaplessRun;
};

juce::var orNull (float value)
{
    return std::isnan (value) ? juce::var() : juce::var (static_cast<double> (value));
}

juce::var Album::albumResult (const AlbumReport::Values& values, const std::vector<juce::var>& results) const
{
    std::vector<float> before, after;
    juce::Array<juce::var> tracks;
    for (size_t i = 0; i < jobs.size(); ++i)
    {
        const auto& row = values.tracks[i];
        before.push_back (row.beforeLufs);
        after.push_back (row.lufs);
        tracks.add (object ({{"input", jobs[i]->request->input.getFullPathName()},
                             {"title", row.title},
                             {"resultFile", jobs[i]->request->resultFile.getFullPathName()},
                             {"lufs", row.lufs},
                             {"loudnessRangeLu", row.loudnessRangeLu},
                             {"truePeak", row.truePeak},
                             {"gainDb", row.gainDb},
                             {"loudnessBeforeGainLufs", orNull (row.beforeLufs)},
                             {"result", results[i]}}));
    }
    const auto verdict = LoudnessVerdict::of (values.targetLufs, values.afterLufs, albumLoudness(),
                                              albumLoudness() ? values.stop : LoudnessMatcher::Stop::Reached);
    const auto* miss = LoudnessVerdict::codeOf (verdict.missReason);
    return object ({{"event", "result"},
                    {"album", album.albumTitle},
                    {"artist", album.artist},
                    {"albumLoudness", values.albumLoudness ? "album" : "track"},
                    {"gapless", album.gapless},
                    {"targetLufs", orNull (albumLoudness() ? values.targetLufs : AlbumReport::kNone)},
                    {"albumLufs", values.afterLufs},
                    {"albumLufsBeforeGain", orNull (values.beforeLufs)},
                    {"albumGainDb", orNull (values.albumGainDb)},
                    {"targetMet", albumLoudness() ? juce::var (verdict.targetMet) : juce::var()},
                    {"targetMissReason", albumLoudness() && miss != nullptr ? juce::var (miss) : juce::var()},
                    {"spreadBeforeGainLu", orNull (AlbumReport::spreadOf (before))},
                    {"spreadLu", orNull (AlbumReport::spreadOf (after))},
                    {"report", album.reportFile.getFullPathName()},
                    {"resultFile", album.resultFile.getFullPathName()},
                    {"tracks", tracks},
                    {"message", AlbumCommand::kReadyMessage},
                    {"version", EngineVersion::text()}});
}
} // namespace

juce::Array<juce::File> AlbumCommand::inputsOf (const AlbumRequest& album)
{
    juce::Array<juce::File> inputs;
    for (const auto& track : album.tracks)
        inputs.add (track.input);
    return inputs;
}

void AlbumCommand::run (const AlbumRequest& request, const juce::File& lockFile)
{
    Album album (request, lockFile);
    album.checkDestinations();
    if (request.gapless)
        album.masterGapless();
    else
    {
        if (album.albumLoudness())
            album.measure();
        album.master();
    }
    emit (album.place());
}
} // namespace lathewise
