#pragma once

#include "core/Timeline.h"
#include "core/TimelineGrid.h"
#include "core/ToneProfile.h"
#include "metering/LoudnessAnalyzer.h"
#include "metering/PreciseTruePeakMeter.h"
#include "metering/StreamingMeterProcessor.h"
#include "render/BackgroundTone.h"
#include "render/DeliveryVerifier.h"

#include <memory>
#include <optional>

namespace lathewise
{
/** What a delivery's verification measures of the delivered audio: its
    loudness (integrated; on the timeline's points and its range when asked),
    the precise true peak of each channel, and its tone when asked. The
    loudness, the tone and each channel's peaks may each be fed on a thread
    of their own, one block at a time and in order. */
class DeliveryMeters
{
public:
    /** What is read beside the integrated loudness and the true peak. */
    struct Readings
    {
        bool tone = false;
        /** The timeline's points, when it is read. */
        std::optional<TimelineGrid> grid;
        bool range = false;

        /** Whether both read the same (the same points, when any). */
        bool sameAs (const Readings& other) const noexcept;
    };

    DeliveryMeters (double sampleRate, long long expectedFrames, const Readings& readings);

    void processPeak (int channel, const float* samples, int frames) noexcept;
    /** Only when the tone is read. */
    void processTone (const float* left, const float* right, int frames);
    void processLoudness (const float* left, const float* right, int frames) noexcept;

    /** The measurement, once every frame was fed. */
    LoudnessAnalyzer::Result result();
    /** The tone, read against its loudness, once result was read. */
    ToneProfile toneResult (float integratedLufs);
    /** The audio on the timeline's points, once result was read. */
    Timeline::Stream timelineResult (const LoudnessAnalyzer::Result& measured, const ToneProfile& toneRead) const;
    void readProgramme (DeliveryVerifier::ProgrammeReadings& programme) const;

    const Readings& getReadings() const noexcept { return readings; }

private:
    Readings readings;
    std::unique_ptr<StreamingMeterProcessor> meter = std::make_unique<StreamingMeterProcessor>();
    std::unique_ptr<BackgroundTone> tone; // only when the tone or the timeline is read: on a thread of its own
    PreciseTruePeakMeter peakMeter;
};
} // namespace lathewise
