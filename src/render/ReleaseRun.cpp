// Several deliveries of one master: the shared work (the chain before the
// gain, one matching per held ceiling) on this thread, then each delivery's
// own work on a pair of threads, then the reports; the placement of every
// file at once is the caller's next step.
#include "ReleaseRun.h"

#include "core/BlockPipeline.h"
#include "render/BlockRenderer.h"
#include "render/DeliveryVerifier.h"
#include "render/LoudnessMatcher.h"
#include "render/ReleaseExport.h"
#include "render/SourceTimeline.h"

#include <algorithm>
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

const DeliveryVerifier::ProgrammeReadings kNoReadings;
} // namespace

namespace
{
std::vector<std::vector<ExportOptions>> eachWhole (const std::vector<ExportOptions>& deliveries)
{
    std::vector<std::vector<ExportOptions>> whole;
    for (const auto& delivery : deliveries)
        whole.push_back ({delivery});
    return whole;
}
} // namespace

ReleaseRun::ReleaseRun (const juce::AudioBuffer<float>& sourceToUse, double sourceRateToUse,
                        const ParameterState& settingsToUse, const std::vector<ExportOptions>& deliveries,
                        const ProgressFunction& progressToUse, const CancelFunction& cancelToUse,
                        PreGainCache* cacheToUse)
    : source (sourceToUse), sourceRate (sourceRateToUse), settings (settingsToUse), options (eachWhole (deliveries)),
      progress (progressToUse), cancel (cancelToUse), cache (cacheToUse != nullptr ? *cacheToUse : ownCache),
      fractions (deliveries.size(), 0.0f), deliveryProgress (deliveries.size())
{
    guardedCancel = [this] { return stopRequested(); };
    for (size_t i = 0; i < options.size(); ++i)
    {
        deliveryProgress[i] = [this, i] (float x) { advance (i, x); };
        runs.push_back (std::make_unique<ExportRun> (source, sourceRate, settings, options[i].front(), &cache,
                                                     deliveryProgress[i], guardedCancel, deliveryScale()));
    }
}

ReleaseRun::ReleaseRun (const juce::AudioBuffer<float>& sourceToUse, double sourceRateToUse,
                        const ParameterState& settingsToUse, const std::vector<std::vector<ExportOptions>>& deliveries,
                        const std::vector<int64_t>& partFrames, const ProgressFunction& progressToUse,
                        const CancelFunction& cancelToUse)
    : source (sourceToUse), sourceRate (sourceRateToUse), settings (settingsToUse), options (deliveries),
      progress (progressToUse), cancel (cancelToUse), cache (ownCache), fractions (deliveries.size(), 0.0f),
      deliveryProgress (deliveries.size())
{
    guardedCancel = [this] { return stopRequested(); };
    for (size_t i = 0; i < options.size(); ++i)
    {
        std::vector<const ExportOptions*> parts;
        for (const auto& part : options[i])
            parts.push_back (&part);
        deliveryProgress[i] = [this, i] (float x) { advance (i, x); };
        runs.push_back (std::make_unique<ExportRun> (source, sourceRate, settings, parts, partFrames, &cache,
                                                     deliveryProgress[i], guardedCancel, deliveryScale()));
    }
}

ReleaseRun::~ReleaseRun()
{
    discard();
}

bool ReleaseRun::render (const juce::StringArray& sourceNames)
{
    if (readsProgramme && ! runs.empty())
        runs.front()->readProgramme();
    // The one source of every delivery, read once beside the render; a
    // source cut into parts has no timeline of its own.
    std::optional<SourceTimeline> sourceTimeline;
    const auto& first = options.front().front();
    if (first.readsTimeline() && runs.front()->partCount() == 1)
        sourceTimeline.emplace (source, sourceRate, TimelineGrid::forSong (source.getNumSamples(), sourceRate),
                                first.sourceTimeline);
    if (match() && deliver() && writeReports (sourceNames, sourceTimeline))
        return true;
    discard();
    delivered.clear();
    return false;
}

void ReleaseRun::useMeasuringPass (const ParameterState& measuredSettings, const RenderStats& measured)
{
    measuringPass.emplace (measuredSettings, measured);
}

const DeliveryVerifier::ProgrammeReadings& ReleaseRun::programmeReadings (size_t part) const noexcept
{
    return runs.empty() ? kNoReadings : runs.front()->programmeReadings (part);
}

/** The shared work: one matching per distinct held ceiling (or, without
    matching, one pass that records the chain's output before the gain). */
bool ReleaseRun::match()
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
bool ReleaseRun::deliver()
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

bool ReleaseRun::writeReports (const juce::StringArray& sourceNames, std::optional<SourceTimeline>& sourceTimeline)
{
    const auto partCount = runs.empty() ? size_t{0} : runs.front()->partCount();
    delivered.assign (partCount, {});
    for (size_t i = 0; i < runs.size(); ++i)
        for (size_t p = 0; p < partCount; ++p)
        {
            delivered[p].push_back (runs[i]->outcome (p));
            if (sourceTimeline.has_value())
                delivered[p].back().timeline.source = sourceTimeline->take();
            const auto& name =
                sourceNames[static_cast<int> (std::min (p, static_cast<size_t> (sourceNames.size() - 1)))];
            if (! runs[i]->writeReport (delivered[p].back(), name, p)
                || ! runs[i]->writePicture (delivered[p].back(), name, p))
                return fail (static_cast<int> (i), runs[i]->getError());
        }
    return true;
}

bool ReleaseRun::place (PlacedFiles& placement)
{
    for (size_t i = 0; i < runs.size(); ++i)
        if (! runs[i]->place (placement))
        {
            placement.withdraw();
            discard();
            return fail (static_cast<int> (i), runs[i]->getError());
        }
    reportOverall (1.0f);
    return true;
}

void ReleaseRun::discard()
{
    for (auto& run : runs)
        run->discard();
}

/** Deliveries whose settings (the ceilings they hold) are equal, in order. */
std::vector<std::vector<size_t>> ReleaseRun::groupsOfEqualSettings() const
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
bool ReleaseRun::matchGroup (const std::vector<size_t>& group, float progressStart, float progressShare)
{
    std::vector<LoudnessMatcher::PassSink> passSinks;
    for (const auto i : group)
        if (auto passSink = runs[i]->planEarlyDelivery())
            passSinks.push_back (std::move (passSink));

    auto matched = runs[group.front()]->getSettings();
    const bool measured =
        measuringPass.has_value() && LoudnessMatcher::sameMeasuringPass (measuringPass->first, matched);
    LoudnessMatcher::Outcome outcome;
    juce::String matchError;
    if (! LoudnessMatcher::resolve (
            source, sourceRate, matched, matchError, guardedCancel,
            [this, progressStart, progressShare] (float x) { reportOverall (progressStart + progressShare * x); },
            &cache, &outcome, fanOut (std::move (passSinks)), measured ? &measuringPass->second : nullptr))
        return failMatching (group, matchError);
    for (const auto i : group)
        runs[i]->adoptMatching (matched, outcome);
    return true;
}

/** A failed matching concerns the delivery whose early file could not be
    written, if any; its message is the one a single export gives. */
bool ReleaseRun::failMatching (const std::vector<size_t>& group, const juce::String& matchError)
{
    const auto blamed =
        std::find_if (group.begin(), group.end(), [this] (size_t i) { return runs[i]->earlyWriteFailed(); });
    const auto index = blamed != group.end() ? *blamed : group.front();
    runs[index]->failMatching (matchError);
    return fail (blamed != group.end() ? static_cast<int> (index) : -1, runs[index]->getError());
}

/** Without loudness matching no pass precedes the deliveries: one pass
    records the chain's output before the gain for all of them to replay. */
bool ReleaseRun::recordBeforeGain()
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
void ReleaseRun::work()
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
bool ReleaseRun::fail (int index, const juce::String& message)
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

/** The caller's cancel, asked by one thread at a time; once it or a failure
    stopped the release, every delivery is told to stop. */
bool ReleaseRun::stopRequested()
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

void ReleaseRun::advance (size_t delivery, float fraction)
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

void ReleaseRun::reportOverall (float value)
{
    const std::lock_guard<std::mutex> lock (progressLock);
    reportLocked (value);
}

/** The bar only moves forward. */
void ReleaseRun::reportLocked (float value)
{
    if (! (value > reported))
        return;
    reported = value;
    if (progress)
        progress (value);
}
} // namespace lathewise
