#pragma once

#include "io/PlacedFiles.h"
#include "render/DeliveryVerifier.h"
#include "render/ExportOptions.h"
#include "render/ExportOutcome.h"
#include "render/ExportRun.h"
#include "render/PreGainCache.h"
#include "render/RenderBlocks.h"
#include "settings/ParameterState.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace lathewise
{
class SourceTimeline;

/** The deliveries of one song from its shared matching to the placement of
    every file, in steps a caller may keep apart: render() matches, delivers,
    verifies and writes the reports into hidden temporary files; place() moves
    them into place later (an album places every track's at once). Deliveries
    run on the caller's thread and one helper; what they share (the cache,
    frozen before they start, the progress and the cancel) is read-only or
    behind a lock, and each owns its settings, matching outcome, files,
    writers and verifier. The source is read only until render() returns. */
class ReleaseRun
{
public:
    /** deliveries are copied; cache, when given, is the song's recording of a
        pass made before (its chain before the gain is replayed, not run
        again), otherwise the run keeps its own. */
    ReleaseRun (const juce::AudioBuffer<float>& source, double sourceRate, const ParameterState& settings,
                const std::vector<ExportOptions>& deliveries, const ProgressFunction& progress,
                const CancelFunction& cancel, PreGainCache* cache = nullptr);

    /** The deliveries of a source cut into parts (a gapless album's
        programme into its tracks): deliveries[d][p] is delivery d's file for
        part p, which takes partFrames[p] frames of the source. */
    ReleaseRun (const juce::AudioBuffer<float>& source, double sourceRate, const ParameterState& settings,
                const std::vector<std::vector<ExportOptions>>& deliveries, const std::vector<int64_t>& partFrames,
                const ProgressFunction& progress, const CancelFunction& cancel);
    ~ReleaseRun();

    ReleaseRun (const ReleaseRun&) = delete;
    ReleaseRun& operator= (const ReleaseRun&) = delete;

    /** The first delivery's verification also reads what an album needs of
        it (see programmeReadings()); call before render(). */
    void readProgramme() noexcept { readsProgramme = true; }

    /** The song's measuring pass, made before with settings: a matching whose
        measuring pass it is takes it instead of making its own. */
    void useMeasuringPass (const ParameterState& measuredSettings, const RenderStats& measured);

    /** Matching, every delivery verified, their reports written (naming the
        source, or each part's own of sourceNames); nothing is placed. On false
        nothing is left behind and failure() says why. */
    bool render (const juce::StringArray& sourceNames);

    /** Every delivery's audio and report into place through placement (the
        caller keeps or withdraws them). */
    bool place (PlacedFiles& placement);

    /** Removes every temporary file. */
    void discard();

    /** One outcome per delivery, in order, once render() succeeded (of the part given). */
    const std::vector<ExportOutcome>& outcomes (size_t part = 0) const noexcept { return delivered[part]; }
    /** The first delivery's album readings (of the part given), when read. */
    const DeliveryVerifier::ProgrammeReadings& programmeReadings (size_t part = 0) const noexcept;

    const juce::String& failure() const noexcept { return failureMessage; }
    /** The delivery a failure concerns, or -1 (matching, a cancel). */
    int failedIndex() const noexcept { return failedDelivery; }

private:
    bool match();
    bool deliver();
    bool writeReports (const juce::StringArray& sourceNames, std::optional<SourceTimeline>& sourceTimeline);
    std::vector<std::vector<size_t>> groupsOfEqualSettings() const;
    bool matchGroup (const std::vector<size_t>& group, float progressStart, float progressShare);
    bool failMatching (const std::vector<size_t>& group, const juce::String& matchError);
    bool recordBeforeGain();
    void work();
    bool fail (int index, const juce::String& message);
    bool stopRequested();
    void advance (size_t delivery, float fraction);
    void reportOverall (float value);
    void reportLocked (float value);

    const juce::AudioBuffer<float>& source;
    const double sourceRate;
    const ParameterState settings;
    const std::vector<std::vector<ExportOptions>> options; // [delivery][part]
    const ProgressFunction& progress;
    const CancelFunction& cancel;

    PreGainCache ownCache;
    PreGainCache& cache;
    CancelFunction guardedCancel;
    std::vector<float> fractions;
    std::vector<ProgressFunction> deliveryProgress; // sized once: each run holds a reference to its own
    std::vector<std::unique_ptr<ExportRun>> runs;
    std::vector<std::vector<ExportOutcome>> delivered; // [part][delivery]
    bool readsProgramme = false;
    std::optional<std::pair<ParameterState, RenderStats>> measuringPass;

    std::mutex progressLock, cancelLock, failureLock;
    float reported = 0.0f;
    std::atomic<bool> stop{false}, cancelled{false};
    std::atomic<size_t> next{0};
    bool failed = false;
    int failedDelivery = -1;
    juce::String failureMessage;
    std::exception_ptr thrown;
};
} // namespace lathewise
