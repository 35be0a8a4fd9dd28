#include "ReleaseExport.h"

#include "render/ExportPipeline.h"
#include "render/ReleaseRun.h"

#include <algorithm>

namespace lathewise
{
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

    ReleaseRun release (source, sourceRate, settings, deliveries, progress, cancel);
    if (release.render (juce::StringArray (sourceName)) && release.place (placement))
    {
        delivered = release.outcomes();
        return true;
    }
    error = release.failure();
    failedDelivery = release.failedIndex();
    return false;
}
} // namespace lathewise
