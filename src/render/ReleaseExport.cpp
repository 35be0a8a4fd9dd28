// Several deliveries of one master: the shared work (the chain before the
// gain, one matching per held ceiling) on this thread, then each delivery's
// own work on a pair of threads, then the placement of every file at once.
#include "ReleaseExport.h"

#include "core/BlockPipeline.h"
#include "render/BlockRenderer.h"
#include "render/DeliveryVerifier.h"
#include "render/ExportPipeline.h"
#include "render/ExportRun.h"
#include "render/LoudnessMatcher.h"
#include "render/PreGainCache.h"
#include "render/SourceTimeline.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace lathewise
{
namespace
{
constexpr const char* kCancelledMessage = DeliveryVerifier::kCancelledMessage;
/** Where a converted delivery is written within its share; closing the file
    takes it on to kDeliveryRenderShare. */
constexpr float kDeliveryConvertedShare = 0.73f;

/** One delivery's own scale: its render, then its verification, 0 to 1. */
ExportRun::ProgressScale deliveryScale()
{
    ExportRun::ProgressScale scale;
    scale.renderStart = 0.0f;
    scale.renderEnd = ReleaseExport::kDeliveryRenderShare;
    scale.converted = kDeliveryConvertedShare;
    scale.verifyShare = 1.0f - ReleaseExport::kDeliveryRenderShare;
    return scale;
}

/** What each verification pass of a shared matching feeds: every early
    delivery that could open its file, one after another. */
LoudnessMatcher::PassSink fanOut (std::vector<LoudnessMatcher::PassSink> passSinks)
{
    if (passSinks.empty())
        return {};
    return [passSinks]() -> BlockSink
    {
        std::vector<BlockSink> sinks;
        for (const auto& passSink : passSinks)
            if (auto sink = passSink())
                sinks.push_back (std::move (sink));
        if (sinks.empty())
            return {};
        return [sinks] (const juce::AudioBuffer<float>& block, int start, int count)
        {
            return std::all_of (sinks.begin(), sinks.end(),
                                [&] (const BlockSink& sink) { return sink (block, start, count); });
        };
    };
}

/** One release from the shared matching to the placement of every file.
    Deliveries run on this thread and one helper; what they share (the cache,
    frozen before they start, the progress and the cancel) is read-only or
    behind a lock, and each owns its settings, matching outcome, files,
    writers and verifier. */
class Release
{
public:
    Release (const juce::AudioBuffer<float>& sourceToUse, double sourceRateToUse, const ParameterState& settingsToUse,
             const std::vector<ExportOptions>& deliveries, const ProgressFunction& progressToUse,
             const CancelFunction& cancelToUse)
        : source (sourceToUse), sourceRate (sourceRateToUse), settings (settingsToUse), progress (progressToUse),
          cancel (cancelToUse), fractions (deliveries.size(), 0.0f), deliveryProgress (deliveries.size())
    {
        guardedCancel = [this] { return stopRequested(); };
        for (size_t i = 0; i < deliveries.size(); ++i)
        {
            deliveryProgress[i] = [this, i] (float x) { advance (i, x); };
            runs.push_back (std::make_unique<ExportRun> (source, sourceRate, settings, deliveries[i], &cache,
                                                         deliveryProgress[i], guardedCancel, deliveryScale()));
        }
    }

    /** The shared work: one matching per distinct held ceiling (or, without
        matching, one pass that records the chain's output before the gain). */
    bool match()
    {
        if (stopRequested())
            return fail (-1, kCancelledMessage);
        if (! settings.normalizeActive)
            return runs.size() < 2 || recordBeforeGain();
        const auto groups = groupsOfEqualSettings();
        for (size_t g = 0; g < groups.size(); ++g)
        {
            const float share = ReleaseExport::kMatchingProgressEnd / static_cast<float> (groups.size());
            if (! matchGroup (groups[g], static_cast<float> (g) * share, share))
                return false;
        }
        return true;
    }

    /** Every delivery's own work, two at a time (one after another where the
        block pipeline is single-threaded); a failure stops the others. */
    bool deliver()
    {
        if (runs.size() > 1)
            cache.freeze(); // from here on passes on both threads only read it
        std::thread helper;
        if (runs.size() > 1 && ReleaseExport::kDeliveriesAtOnce > 1 && BlockPipeline::isThreaded())
            helper = std::thread ([this] { work(); });
        work();
        if (helper.joinable())
            helper.join();
        if (thrown != nullptr)
        {
            discard();
            std::rethrow_exception (thrown);
        }
        return ! failed;
    }

    /** The reports and pictures, then every file into place through placement. */
    bool complete (const juce::String& sourceName, std::optional<SourceTimeline>& sourceTimeline,
                   PlacedFiles& placement, std::vector<ExportOutcome>& delivered)
    {
        for (size_t i = 0; i < runs.size(); ++i)
        {
            delivered.push_back (runs[i]->outcome());
            if (sourceTimeline.has_value())
                delivered.back().timeline.source = sourceTimeline->take();
            if (! runs[i]->writeReport (delivered.back(), sourceName)
                || ! runs[i]->writePicture (delivered.back(), sourceName))
                return fail (static_cast<int> (i), runs[i]->getError());
        }
        for (size_t i = 0; i < runs.size(); ++i)
            if (! runs[i]->place (placement))
            {
                placement.withdraw();
                return fail (static_cast<int> (i), runs[i]->getError());
            }
        reportOverall (1.0f);
        return true;
    }

    void discard()
    {
        for (auto& run : runs)
            run->discard();
    }

    const juce::String& failure() const noexcept { return failureMessage; }
    int failedIndex() const noexcept { return failedDelivery; }

private:
    /** Deliveries whose settings (the ceilings they hold) are equal, in order. */
    std::vector<std::vector<size_t>> groupsOfEqualSettings() const
    {
        std::vector<std::vector<size_t>> groups;
        for (size_t i = 0; i < runs.size(); ++i)
        {
            const auto same = std::find_if (groups.begin(), groups.end(),
                                            [&] (const std::vector<size_t>& group)
                                            { return runs[group.front()]->getSettings() == runs[i]->getSettings(); });
            if (same != groups.end())
                same->push_back (i);
            else
                groups.push_back ({i});
        }
        return groups;
    }

    /** One matching for the group; its verification passes write the group's
        early deliveries. */
    bool matchGroup (const std::vector<size_t>& group, float progressStart, float progressShare)
    {
        std::vector<LoudnessMatcher::PassSink> passSinks;
        for (const auto i : group)
            if (auto passSink = runs[i]->planEarlyDelivery())
                passSinks.push_back (std::move (passSink));

        auto matched = runs[group.front()]->getSettings();
        LoudnessMatcher::Outcome outcome;
        juce::String matchError;
        if (! LoudnessMatcher::resolve (
                source, sourceRate, matched, matchError, guardedCancel,
                [this, progressStart, progressShare] (float x) { reportOverall (progressStart + progressShare * x); },
                &cache, &outcome, fanOut (std::move (passSinks))))
            return failMatching (group, matchError);
        for (const auto i : group)
            runs[i]->adoptMatching (matched, outcome);
        return true;
    }

    /** A failed matching concerns the delivery whose early file could not be
        written, if any; its message is the one a single export gives. */
    bool failMatching (const std::vector<size_t>& group, const juce::String& matchError)
    {
        const auto blamed =
            std::find_if (group.begin(), group.end(), [this] (size_t i) { return runs[i]->earlyWriteFailed(); });
        const auto index = blamed != group.end() ? *blamed : group.front();
        runs[index]->failMatching (matchError);
        return fail (blamed != group.end() ? static_cast<int> (index) : -1, runs[index]->getError());
    }

    /** Without loudness matching no pass precedes the deliveries: one pass
        records the chain's output before the gain for all of them to replay. */
    bool recordBeforeGain()
    {
        RenderStats ignored;
        if (BlockRenderer::process (
                source, sourceRate, runs.front()->getSettings(), ignored, {},
                [this] (float x) { reportOverall (ReleaseExport::kMatchingProgressEnd * x); }, guardedCancel, &cache,
                StreamingMeterProcessor::kSamplePeakOnly))
            return true;
        return fail (-1, stopRequested() ? kCancelledMessage : ExportRun::kRenderFailedMessage);
    }

    /** Takes the next delivery until none is left or one failed. */
    void work()
    {
        try
        {
            for (;;)
            {
                const size_t i = next.fetch_add (1);
                if (i >= runs.size() || stop.load())
                    return;
                if (! runs[i]->deliverAndCorrect())
                    fail (static_cast<int> (i), runs[i]->getError());
            }
        }
        catch (...)
        {
            const std::lock_guard<std::mutex> lock (failureLock);
            if (thrown == nullptr)
                thrown = std::current_exception();
            stop.store (true);
        }
    }

    /** The first failure is the one reported; a cancel concerns no delivery. */
    bool fail (int index, const juce::String& message)
    {
        const std::lock_guard<std::mutex> lock (failureLock);
        if (! failed)
        {
            failed = true;
            failedDelivery = cancelled.load() ? -1 : index;
            failureMessage = cancelled.load() ? juce::String (kCancelledMessage) : message;
        }
        stop.store (true);
        return false;
    }

    /** The caller's cancel, asked by one thread at a time; once it or a
        failure stopped the release, every delivery is told to stop. */
    bool stopRequested()
    {
        if (stop.load())
            return true;
        const std::lock_guard<std::mutex> lock (cancelLock);
        if (cancel && cancel())
        {
            cancelled.store (true);
            stop.store (true);
        }
        return stop.load();
    }

    void advance (size_t delivery, float fraction)
    {
        const std::lock_guard<std::mutex> lock (progressLock);
        fractions[delivery] = std::max (fractions[delivery], fraction);
        float sum = 0.0f;
        for (const auto f : fractions)
            sum += f;
        const float start = ReleaseExport::kMatchingProgressEnd;
        reportLocked (start
                      + (ReleaseExport::kDeliveriesProgressEnd - start) * sum / static_cast<float> (fractions.size()));
    }

    void reportOverall (float value)
    {
        const std::lock_guard<std::mutex> lock (progressLock);
        reportLocked (value);
    }

    /** The bar only moves forward. */
    void reportLocked (float value)
    {
        if (! (value > reported))
            return;
        reported = value;
        if (progress)
            progress (value);
    }

    const juce::AudioBuffer<float>& source;
    const double sourceRate;
    const ParameterState& settings;
    const ProgressFunction& progress;
    const CancelFunction& cancel;

    PreGainCache cache;
    CancelFunction guardedCancel;
    std::vector<float> fractions;
    std::vector<ProgressFunction> deliveryProgress; // sized once: each run holds a reference to its own
    std::vector<std::unique_ptr<ExportRun>> runs;

    std::mutex progressLock, cancelLock, failureLock;
    float reported = 0.0f;
    std::atomic<bool> stop{false}, cancelled{false};
    std::atomic<size_t> next{0};
    bool failed = false;
    int failedDelivery = -1;
    juce::String failureMessage;
    std::exception_ptr thrown;
};
} // namespace

float ReleaseExport::renderProgressEndFor (int deliveries)
{
    const auto count = static_cast<float> (std::max (1, deliveries));
    return kMatchingProgressEnd
           + (kDeliveriesProgressEnd - kMatchingProgressEnd) * (count - 1.0f + kDeliveryRenderShare) / count;
}

bool ReleaseExport::checkDeliveries (const juce::AudioBuffer<float>& source, double sourceRate,
                                     const std::vector<ExportOptions>& deliveries, juce::String& error,
                                     int& failedDelivery)
{
    if (deliveries.empty() || deliveries.size() > static_cast<size_t> (kMaxDeliveries))
    {
        error = kDeliveryCountMessage;
        return false;
    }
    if (! (sourceRate > 0.0) || source.getNumSamples() < 1 || source.getNumChannels() < 1)
    {
        error = ExportPipeline::kNoMusicMessage;
        return false;
    }
    for (size_t i = 0; i < deliveries.size(); ++i)
    {
        const auto& options = deliveries[i];
        failedDelivery = static_cast<int> (i);
        if (juce::String detail; ! ExportPipeline::checkLength (options.format, options.targetSampleRate, sourceRate,
                                                                source.getNumSamples(), error, detail))
            return false;
        for (size_t j = 0; j < i; ++j)
            if (deliveries[j].outputFile == options.outputFile)
            {
                error = kSameFileMessage;
                return false;
            }
    }
    failedDelivery = -1;
    return true;
}

bool ReleaseExport::run (const juce::AudioBuffer<float>& source, double sourceRate, const juce::String& sourceName,
                         const ParameterState& settings, const std::vector<ExportOptions>& deliveries,
                         PlacedFiles& placement, std::vector<ExportOutcome>& delivered, juce::String& error,
                         int& failedDelivery, const ProgressFunction& progress, const CancelFunction& cancel)
{
    delivered.clear();
    failedDelivery = -1;
    if (! checkDeliveries (source, sourceRate, deliveries, error, failedDelivery))
        return false;

    // The one source of every delivery, read once.
    std::optional<SourceTimeline> sourceTimeline;
    if (deliveries.front().readsTimeline())
        sourceTimeline.emplace (source, sourceRate, TimelineGrid::forSong (source.getNumSamples(), sourceRate),
                                deliveries.front().sourceTimeline);
    Release release (source, sourceRate, settings, deliveries, progress, cancel);
    if (release.match() && release.deliver() && release.complete (sourceName, sourceTimeline, placement, delivered))
        return true;
    release.discard();
    delivered.clear();
    error = release.failure();
    failedDelivery = release.failedIndex();
    return false;
}
} // namespace lathewise
