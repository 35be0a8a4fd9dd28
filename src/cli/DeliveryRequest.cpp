#include "DeliveryRequest.h"

#include "PictureRequest.h"
#include "RenderCommand.h"
#include "RequestContext.h"
#include "RequestFailure.h"
#include "io/FileIdentity.h"
#include "io/JsonWriter.h"
#include "render/LossyEncoders.h"
#include "render/OfflineRenderer.h"

#include <algorithm>
#include <cmath>

namespace lathewise
{
namespace
{
constexpr const char* kDestinationMessage = RenderCommand::kDestinationMessage;
constexpr const char* kRateMessageStart = "The sample rate must be one of ";

/** A JSON number with a whole value in range; anything else (text, a
    fraction, true) is not. */
bool wholeNumber (const juce::var& value, double low, double high, double& number)
{
    // The type is tested first because juce::var would convert text and booleans to numbers,
    // letting true pass as 1. A double such as 2.0 is accepted, while 2.5 fails the floor
    // comparison below.
    if (! (value.isInt() || value.isInt64() || value.isDouble()))
        return false;
    // The output is written even when the range test then fails, so callers may use it only after
    // a true result.
    number = static_cast<double> (value);
    return std::isfinite (number) && number == std::floor (number) && number >= low && number <= high;
}

juce::String qualityMessage (ExportFormat::Kind kind)
{
    const auto& options = ExportFormat::qualityOptions (kind);
    juce::StringArray choices;
    // The numbers are the zero-based indexes a request must send. Options labelled A, B and C read
    // as "0 (A), 1 (B) or 2 (C)".
    for (size_t i = 0; i < options.size(); ++i)
        choices.add (juce::String (static_cast<int> (i)) + " (" + options[i].label + ")");
    // The last choice is taken off the list so that it can follow "or" while the others are joined
    // with commas.
    const auto last = choices[choices.size() - 1];
    choices.remove (choices.size() - 1);
    return "The quality must be " + choices.joinIntoString (", ") + " or " + last + " when delivering "
           + ExportFormat::label (kind) + ".";
}

juce::String rateMessage()
{
    juce::StringArray rates;
    for (const int rate : ExportFormat::deliveryRates())
        rates.add (juce::String (rate));
    const auto last = rates[rates.size() - 1];
    rates.remove (rates.size() - 1);
    return kRateMessageStart + rates.joinIntoString (", ") + " or " + last + " Hz.";
}

/** The member as the request wrote it, for a detail: "2.5", "\"high\"". */
juce::String asWritten (const juce::var& value)
{
    return JsonWriter::toString (value, true);
}

/** One delivery from an object holding "output", "quality" and "sampleRate";
    where names the object in a detail ("the request", "delivery 2"). */
DeliveryRequest::Delivery deliveryIn (const juce::var& entry, const juce::String& where)
{
    DeliveryRequest::Delivery delivery;
    delivery.output = RequestContext::pathFromText (RequestContext::textOf (entry, "output"));
    if (delivery.output == juce::File())
        throw RequestFailure (kDestinationMessage, where + " names no output file");
    // The extension alone decides the kind, which is filled in here by reference. The support
    // check and the quality range below depend on it.
    if (! ExportFormat::kindForExtension (delivery.output.getFileExtension(), delivery.kind))
        throw RequestFailure (kDestinationMessage,
                              delivery.output.getFullPathName() + " does not end in .wav, .flac, .mp3 or .m4a");

    juce::String error, detail;
    // Checked before the quality, so a kind this build cannot write is reported as such and not as
    // a bad quality index.
    if (! LossyEncoders::checkSupported (delivery.kind, error, detail))
        throw RequestFailure (error, detail);

    double number = 0.0;
    // An absent member is skipped, which leaves the delivery's default quality in place; the
    // sample rate below works the same way.
    if (const auto& quality = entry["quality"]; ! quality.isVoid())
    {
        // The upper bound is the last index: with four qualities, 0 to 3 are accepted.
        const auto count = static_cast<double> (ExportFormat::qualityOptions (delivery.kind).size());
        if (! wholeNumber (quality, 0.0, count - 1.0, number))
            throw RequestFailure (qualityMessage (delivery.kind), where + "'s quality is " + asWritten (quality));
        delivery.qualityIndex = static_cast<int> (number);
    }
    if (const auto& rate = entry["sampleRate"]; ! rate.isVoid())
    {
        const auto& rates = ExportFormat::deliveryRates();
        // The range test runs first, so the cast to int only sees a value that fits. Its upper
        // bound is the last entry of the rate list, which therefore has to be the highest. A whole
        // number in range still has to match an entry exactly.
        if (! wholeNumber (rate, 0.0, rates.back(), number)
            || std::find (rates.begin(), rates.end(), static_cast<int> (number)) == rates.end())
            throw RequestFailure (rateMessage(), where + "'s sampleRate is " + asWritten (rate));
        delivery.sampleRate = number;
    }
    return delivery;
}

/** "deliveries" is a list of 1 to kMaxDeliveries objects, and the request has
    none of the members each entry carries for itself. */
void checkList (const juce::var& request)
{
    // Stray top-level members are rejected instead of ignored, since it would be unclear which
    // delivery they were meant for.
    for (const char* key : {"output", "quality", "sampleRate"})
        if (! request[key].isVoid())
            throw RequestFailure (RequestFailure::kInvalidRequestMessage, "the request has both \"deliveries\" and \""
                                                                              + juce::String (key)
                                                                              + "\"; each delivery carries its own");
    const auto* list = request["deliveries"].getArray();
    // The null test must stay first: getArray gives null for anything that is not an array, and
    // the later conditions dereference it.
    if (list == nullptr || list->isEmpty() || list->size() > DeliveryRequest::kMaxDeliveries)
        throw RequestFailure (RequestFailure::kInvalidRequestMessage,
                              "\"deliveries\" must be a list of 1 to " + juce::String (DeliveryRequest::kMaxDeliveries)
                                  + " objects; the request's is " + asWritten (request["deliveries"]));
    for (int i = 0; i < list->size(); ++i)
        if (! (*list)[i].isObject())
            throw RequestFailure (RequestFailure::kInvalidRequestMessage, "delivery " + juce::String (i + 1) + " is "
                                                                              + asWritten ((*list)[i])
                                                                              + ", not an object");
}

/** The files delivery writes: the audio, its report and, when asked for, its picture. */
juce::Array<juce::File> filesOf (const DeliveryRequest::Delivery& delivery, bool picture)
{
    juce::Array<juce::File> files{delivery.output, OfflineRenderer::reportFileFor (delivery.output)};
    if (picture)
        files.add (TimelinePicture::fileFor (delivery.output));
    return files;
}

/** No two deliveries write one file, under any spelling of its path (a
    folder reached through a link included). */
void checkDistinct (const std::vector<DeliveryRequest::Delivery>& deliveries)
{
    for (size_t i = 0; i < deliveries.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            for (const auto& later : filesOf (deliveries[i], true))
                for (const auto& earlier : filesOf (deliveries[j], true))
                    if (later == earlier || FileIdentity::same (later, earlier))
                        throw RequestFailure (kDestinationMessage, "deliveries " + juce::String (j + 1) + " and "
                                                                       + juce::String (i + 1) + " would both write "
                                                                       + later.getFullPathName());
}
} // namespace

bool DeliveryRequest::isList (const juce::var& request)
{
    // Presence alone selects the list form. A "deliveries" member of the wrong type also gives
    // true and is then turned down by checkList, not read as a single delivery.
    return ! request["deliveries"].isVoid();
}

std::vector<DeliveryRequest::Delivery> DeliveryRequest::read (const juce::var& request)
{
    if (! isList (request))
        return {deliveryIn (request, "the request")};
    // Has to run before the array is dereferenced below, because it establishes that there is one
    // and that its entries are objects.
    checkList (request);
    std::vector<Delivery> deliveries;
    const auto& list = *request["deliveries"].getArray();
    for (int i = 0; i < list.size(); ++i)
        deliveries.push_back (deliveryIn (list[i], "delivery " + juce::String (i + 1)));
    checkDistinct (deliveries);
    return deliveries;
}

juce::File DeliveryRequest::resultFileFor (const std::vector<Delivery>& deliveries)
{
    // The first delivery names the result file, so the order of the list matters: song.wav
    // followed by other.mp3 gives song.json. The vector must not be empty, which read ensures.
    return deliveries.front().output.withFileExtension (".json");
}

juce::Array<juce::File> DeliveryRequest::filesWritten (const juce::var& request)
{
    return filesWritten (read (request), isList (request), PictureRequest::isAsked (request));
}

juce::Array<juce::File> DeliveryRequest::filesWritten (const std::vector<Delivery>& deliveries, bool list, bool picture)
{
    const auto resultFile = resultFileFor (deliveries);
    if (! list)
    {
        juce::Array<juce::File> files{deliveries.front().output, resultFile,
                                      OfflineRenderer::reportFileFor (deliveries.front().output)};
        if (picture)
            files.add (TimelinePicture::fileFor (deliveries.front().output));
        return files;
    }
    juce::Array<juce::File> files;
    for (const auto& delivery : deliveries)
        files.addArray (filesOf (delivery, picture));
    files.add (resultFile);
    return files;
}
} // namespace lathewise
