#include "TimelineMember.h"

#include "EventLine.h"
#include "core/ToneBands.h"

#include <algorithm>
#include <cmath>

namespace lathewise
{
namespace
{
juce::var levels (const std::vector<float>& series)
{
    juce::Array<juce::var> values;
    values.ensureStorageAllocated (static_cast<int> (series.size()));
    for (const float value : series)
        values.add (TimelineMember::rounded (std::max (static_cast<double> (value), TimelineMember::kSilenceDb)));
    return values;
}

/** The bands relative to the integrated loudness; every band at the floor
    when no passage was loud enough to read them. */
juce::var spectrum (const ToneProfile& tone)
{
    juce::Array<juce::var> values;
    for (const float band : tone.bandsDb)
        values.add (tone.measurable ? TimelineMember::rounded (band) : TimelineMember::kSilenceDb);
    return values;
}

juce::var stream (const Timeline::Stream& stream)
{
    return object ({{"integratedLufs", TimelineMember::rounded (std::max (static_cast<double> (stream.integratedLufs),
                                                                          TimelineMember::kSilenceDb))},
                    {"shortTermLufs", levels (stream.shortTermLufs)},
                    {"truePeakDb", levels (stream.truePeakDb)},
                    {"spectrumDb", spectrum (stream.tone)}});
}

juce::var reductions (const std::vector<float>& series)
{
    juce::Array<juce::var> values;
    values.ensureStorageAllocated (static_cast<int> (series.size()));
    for (const float value : series)
        values.add (TimelineMember::rounded (std::max (static_cast<double> (value), 0.0)));
    return values;
}
} // namespace

double TimelineMember::rounded (double value)
{
    const double hundredths = std::round (value * 100.0) / 100.0;
    return hundredths == 0.0 ? 0.0 : hundredths; // never "-0.0"
}

juce::var TimelineMember::toVar (const Timeline& timeline, bool withSource)
{
    juce::Array<juce::var> bands;
    for (const float hz : ToneBands::kNominalHz)
        bands.add (static_cast<double> (hz));
    auto result = object ({{"hopSec", static_cast<double> (timeline.grid.hopSeconds)},
                           {"points", timeline.grid.points},
                           {"bandsHz", bands}});
    auto* members = result.getDynamicObject();
    if (withSource)
        members->setProperty ("source", stream (timeline.source));
    if (timeline.master.has_value())
    {
        auto master = stream (*timeline.master);
        master.getDynamicObject()->setProperty ("gainReductionDb", reductions (timeline.gainReductionDb));
        members->setProperty ("master", master);
    }
    return result;
}
} // namespace lathewise
