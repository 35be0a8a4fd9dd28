#pragma once

#include "io/PlacedFiles.h"
#include "render/DeliveryMeasurement.h"
#include "render/DeliveryVerifier.h"
#include "render/DeliveryWriter.h"
#include "render/ExportOptions.h"
#include "render/ExportOutcome.h"
#include "render/LoudnessMatcher.h"
#include "render/PreGainCache.h"
#include "render/RenderBlocks.h"
#include "render/RenderStats.h"
#include "settings/ParameterState.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <vector>

namespace lathewise
{
/** One delivery from its loudness matching to its placement, on its own copy
    of the settings: the render into hidden temporary files beside the
    destination (converted to the delivery rate where asked), verification of
    the written file by decoding it, the true-peak corrections the decoded
    audio asks for, the report, and the move into place. Every failing step
    discards what was written and says why in getError().

    A delivery may also be cut into parts: one render of the whole source
    (a gapless album's programme) written into one file per part, each
    holding exactly its own frames, each verified and reported on its own,
    the ceiling held on every one. Parts are delivered at the source rate. */
class ExportRun
{
public:
    static constexpr const char* kRenderFailedMessage = "Could not render the master.";
    static constexpr const char* kIncompleteWriteMessage = "The master could not be written completely.";
    static constexpr const char* kPictureNotSavedMessage =
        "The master and its picture could not be saved completely. No partial files were kept.";

    /** Where the delivery's phases lie on the scale its progress function
        reports on. */
    struct ProgressScale
    {
        /** Loudness matching (match()) ends here; without matching the bar
            moves to withoutMatching at once. */
        float matchingEnd = 0.0f;
        float withoutMatching = 0.0f;
        float renderStart = 0.0f;
        float renderEnd = 1.0f;
        /** Where a converted master is written; closing the file (an
            encoder's last frames and trailer) takes the bar on to renderEnd. */
        float converted = 1.0f;
        /** Verification runs from renderEnd over this much. */
        float verifyShare = 0.0f;
    };

    /** settings are the delivery's (a lossy kind lowers its copy's ceilings);
        cache, when there is one, is shared by every pass the run makes (and
        may be shared with other runs once frozen). */
    ExportRun (const juce::AudioBuffer<float>& source, double sourceRate, const ParameterState& settings,
               const ExportOptions& options, PreGainCache* cache, const ProgressFunction& progress,
               const CancelFunction& cancel, const ProgressScale& scale);

    /** A delivery cut into parts: parts[i] (the same kind and quality for
        every part) takes partFrames[i] frames of the source, in order; the
        lengths add up to the source's. */
    ExportRun (const juce::AudioBuffer<float>& source, double sourceRate, const ParameterState& settings,
               const std::vector<const ExportOptions*>& parts, const std::vector<int64_t>& partFrames,
               PreGainCache* cache, const ProgressFunction& progress, const CancelFunction& cancel,
               const ProgressScale& scale);

    size_t partCount() const noexcept { return parts.size(); }

    /** The settings the delivery renders with: the ceilings it holds and,
        once matched, the loudness-match gain. Deliveries whose settings are
        equal share one matching. */
    const ParameterState& getSettings() const noexcept { return settings; }
    const juce::String& getError() const noexcept { return error; }

    /** Loudness matching on the run's own settings. Its passes and the
        delivery renders share the chain's output before the loudness-match
        gain: only the first pass runs the whole chain. A true-peak correction
        replays it as well. */
    bool match();

    /** Plans the delivery to be written by the matching's verification passes
        where it can be; returns what each such pass should feed (empty when it
        cannot). */
    LoudnessMatcher::PassSink planEarlyDelivery();

    /** Takes the outcome of a matching run on settings equal to this run's. */
    void adoptMatching (const ParameterState& matched, const LoudnessMatcher::Outcome& outcome);

    /** A matching that this run's delivery fed failed: the reason, as the
        delivery tells it. */
    bool failMatching (const juce::String& matchError);

    /** Whether the delivery written during the matching could not be written. */
    bool earlyWriteFailed() const noexcept { return early.has_value() && early->writeFailed(); }

    /** Delivers, verifies by decoding, and holds the ceiling on the decoded
        audio (the requested one, or the 0 dBTP emergency ceiling without the
        true-peak target): a reading above it lowers the limiter's working
        ceiling by the excess and a margin, brings the loudness back to where
        matching put it, and delivers again. */
    bool deliverAndCorrect();

    /** What was delivered and why (of the part given). */
    ExportOutcome outcome (size_t part = 0) const;

    /** The report into its temporary file, when the options ask for one. */
    bool writeReport (const ExportOutcome& delivered, const juce::String& sourceName, size_t part = 0);

    /** The timeline's picture into its temporary file, when the options ask
        for one; delivered holds the source's timeline by now. */
    bool writePicture (const ExportOutcome& delivered, const juce::String& sourceName, size_t part = 0);

    /** Into place through placement, each part's audio first, then its
        report and its picture. None replaces a file that appeared at its name
        while the song was rendering; a report or picture that cannot be
        placed withdraws what placement holds. */
    bool place (PlacedFiles& placement);

    /** Removes the temporary files. */
    void discard();

    /** The verification also reads what an album needs of the delivery. */
    void readProgramme() noexcept { readsProgramme = true; }
    const DeliveryVerifier::ProgrammeReadings& programmeReadings (size_t part = 0) const noexcept
    {
        return parts[part].programme;
    }

    void report (float fraction) const;

private:
    /** Owns the hidden temporary files and removes them unless delivered. */
    struct PendingFiles
    {
        juce::TemporaryFile audio;
        juce::TemporaryFile report;
        juce::TemporaryFile picture;

        PendingFiles (const juce::File& output, const juce::File& reportFile, const juce::File& pictureFile);
        void discard();
    };

    /** What one delivery writes: its rate and length. */
    struct Delivery
    {
        double rate = 0.0;
        bool resampling = false;
        long long expectedFrames = 0;
    };

    /** One file of the delivery: its options, its length, its temporary
        files and what its last verification read. */
    struct Part
    {
        const ExportOptions* options = nullptr;
        long long frames = 0;
        std::unique_ptr<PendingFiles> files;
        LoudnessReading measured;
        TimelineGrid grid;         // the part's
        Timeline::Stream timeline; // its tone when a reference is compared, the rest when the timeline is read
        DeliveryVerifier::ProgrammeReadings programme; // when read
    };

    bool cancelRequested() const { return cancel && cancel(); }
    bool fail (const juce::String& message);
    juce::String matchFailure (const juce::String& matchError) const;
    bool deliverAndVerify (bool first);
    bool verifyParts (const ProgressFunction& verifyProgress);
    bool openParts (std::vector<std::unique_ptr<DeliveryWriter>>& writers, juce::String& roundError);
    BlockSink partsSink (std::vector<std::unique_ptr<DeliveryWriter>>& writers);
    float highestTruePeak() const;
    DeliveryMeters::Readings readingsOf (const Part& part) const;
    bool completeEarlyDelivery();
    bool deliverOnce (const ProgressFunction& renderProgress, juce::String& roundError);
    bool closeDelivery (std::vector<std::unique_ptr<DeliveryWriter>>& writers, bool rendered,
                        juce::String& roundError) const;
    bool correct (float excessDb);
    juce::String overCeilingMessage() const;

    const juce::AudioBuffer<float>& source;
    const double sourceRate;
    ParameterState settings;
    const ExportOptions& options;
    juce::String error;
    const ProgressFunction& progress;
    const CancelFunction& cancel;
    const ProgressScale scale;

    float requestedCeilingDb = 0.0f;
    float heldCeilingDb = 0.0f;
    Delivery delivery;
    std::vector<Part> parts;
    std::optional<DeliveryWriter> early;          // a delivery written by a verification pass
    std::unique_ptr<DeliveryMeasurement> written; // what that pass measured of its words, for the verification
    LoudnessMatcher::PassSink passSink;
    PreGainCache* const sharedCache;
    LoudnessMatcher::Outcome matching;
    float maxGainReductionDb = 0.0f;    // the last render's, over every part
    std::vector<float> gainReductionDb; // the last render's per point, of a delivery of one part
    float correctionDb = 0.0f;
    bool readsProgramme = false;
};
} // namespace lathewise
