#include "CatalogCommand.h"

#include "AlbumRequest.h"

#include "DeliveryRequest.h"
#include "EventLine.h"
#include "ReferenceTrack.h"
#include "TimelineMember.h"
#include "core/TimelineGrid.h"
#include "core/ToneBands.h"
#include "core/EngineVersion.h"
#include "io/JsonWriter.h"
#include "picture/TimelinePicture.h"
#include "render/ExportFormat.h"
#include "render/LossyEncoders.h"

namespace lathewise
{
namespace
{
bool isJsonObject (const juce::var& value)
{
    return value.getDynamicObject() != nullptr && ! value.isArray();
}

juce::String jsonText (const juce::var& value)
{
    return JsonWriter::toString (value, true);
}

juce::var makeEntry (const juce::String& name, const char* valueKey, const juce::var& value)
{
    auto* object = new juce::DynamicObject();
    const juce::var entry (object);
    object->setProperty ("name", name);
    object->setProperty (valueKey, value);
    return entry;
}

struct Repair
{
    const char* name;
    void (ParameterState::*apply)();
};

const Repair kRepairs[] = {
    {"Stereo", &ParameterState::applyQuickFixStereo},
    {"Bass", &ParameterState::applyQuickFixBass},
    {"Mid", &ParameterState::applyQuickFixMid},
    {"High", &ParameterState::applyQuickFixHigh},
};
/** The sample rates at which a lossy kind carries less than its top quality,
    with the most it carries there: every quality above it is written at it. */
juce::Array<juce::var> bitRateCaps (ExportFormat::Kind kind)
{
    // The rates the MP3 and AAC encoders accept up to the lossy kinds' 48 kHz.
    static constexpr int kLossyRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    const int top = ExportFormat::qualityOptions (kind).front().value;
    juce::Array<juce::var> caps;
    for (const int rate : kLossyRates)
        if (const int most = ExportFormat::maxBitRateKbps (kind, rate); most < top)
            caps.add (object ({{"sampleRate", rate}, {"maxKbps", most}}));
    return caps;
}

/** The delivery kinds this build can write, in the order a host offers them:
    the output's extension, its label, whether it is encoded with loss, and its
    qualities, whose positions are the request's "quality" indexes. */
juce::Array<juce::var> deliveryFormats()
{
    juce::Array<juce::var> formats;
    for (const auto kind :
         {ExportFormat::Kind::Wav, ExportFormat::Kind::Flac, ExportFormat::Kind::Mp3, ExportFormat::Kind::M4a})
    {
        if (! LossyEncoders::isSupported (kind))
            continue;
        juce::Array<juce::var> qualities;
        for (const auto& option : ExportFormat::qualityOptions (kind))
        {
            auto* quality = new juce::DynamicObject();
            qualities.add (juce::var (quality));
            quality->setProperty ("label", option.label);
            quality->setProperty ("value", option.value);
        }
        auto* format = new juce::DynamicObject();
        formats.add (juce::var (format));
        format->setProperty ("extension", "." + ExportFormat::label (kind).toLowerCase());
        format->setProperty ("label", ExportFormat::label (kind));
        format->setProperty ("lossy", ExportFormat::isLossy (kind));
        format->setProperty ("qualities", qualities);
        if (ExportFormat::isLossy (kind))
            format->setProperty ("bitRateCaps", bitRateCaps (kind));
    }
    return formats;
}

/** The "reference" member: the commands that take one, the shortest
    reference, and the bands its tonal curve is given in (Hz). */
juce::var referenceMember()
{
    juce::Array<juce::var> commands{"analyze", "smart", "render"}, bands;
    for (const float hz : ToneBands::kNominalHz)
        bands.add (static_cast<double> (hz));
    return object ({{"commands", commands}, {"minSeconds", ReferenceTrack::kMinSeconds}, {"tonalBandsHz", bands}});
}

/** The "album" command: how many tracks, what each holds, how loudness is matched. */
juce::var albumMember()
{
    juce::Array<juce::var> members{"input", "output", "deliveries", "title", "artist", "parameters"};
    juce::Array<juce::var> loudness{"album", "track"};
    return object ({{"maxTracks", AlbumRequest::kMaxTracks}, {"trackMembers", members}, {"albumLoudness", loudness}});
}

/** The "timeline" of every answer: its points at most, the hop they start
    from, the bands of its spectra (Hz) and the floor of its levels. */
juce::var timelineMember()
{
    juce::Array<juce::var> bands;
    for (const float hz : ToneBands::kNominalHz)
        bands.add (static_cast<double> (hz));
    return object ({{"maxPoints", TimelineGrid::kMaxPoints},
                    {"minHopSec", 1.0},
                    {"bandsHz", bands},
                    {"floorDb", TimelineMember::kSilenceDb}});
}

/** "picture": true: the commands that draw one, where an analysis takes its
    path from, the file's kind and its size in pixels. */
juce::var pictureMember()
{
    juce::Array<juce::var> commands{"analyze", "smart", "render"};
    return object ({{"commands", commands},
                    {"pathMember", "picturePath"},
                    {"extension", ".svg"},
                    {"width", TimelinePicture::kWidth},
                    {"height", TimelinePicture::kHeight}});
}

/** A render's "deliveries": how many it may list and what each entry holds. */
juce::var deliveryList()
{
    juce::Array<juce::var> members{"output", "quality", "sampleRate"};
    return object ({{"max", DeliveryRequest::kMaxDeliveries}, {"members", members}});
}
} // namespace

juce::var CatalogCommand::build()
{
    return build (PresetManager());
}

juce::var CatalogCommand::build (const PresetManager& presets)
{
    // The name list starts with every built-in in display order; user presets follow and are
    // left out by taking only as many names as there are built-ins.
    const auto names = presets.getPresetNames();
    const auto numBuiltIns = juce::jmin (names.size(), static_cast<int> (presets.getBuiltIns().size()));

    juce::Array<juce::var> presetList;
    for (int i = 0; i < numBuiltIns; ++i)
    {
        ParameterState state;
        presets.loadPreset (names[i], state);

        auto* object = new juce::DynamicObject();
        presetList.add (juce::var (object));
        object->setProperty ("name", names[i]);
        object->setProperty ("description", presets.getPresetDescription (names[i]));
        object->setProperty ("parameters", state.toVar());
    }

    const auto defaults = ParameterState().toVar();
    juce::Array<juce::var> repairList;
    for (const auto& repair : kRepairs)
    {
        ParameterState repaired;
        (repaired.*repair.apply)();
        repairList.add (makeEntry (repair.name, "patch", patchDifference (defaults, repaired.toVar())));
    }

    auto* catalogue = new juce::DynamicObject();
    const juce::var result (catalogue);
    catalogue->setProperty ("presets", presetList);
    catalogue->setProperty ("repairs", repairList);
    catalogue->setProperty ("defaults", defaults);
    catalogue->setProperty ("ranges", ParameterState::rangesVar());
    catalogue->setProperty ("formats", deliveryFormats());
    juce::Array<juce::var> rates;
    for (const int rate : ExportFormat::deliveryRates())
        rates.add (rate);
    catalogue->setProperty ("sampleRates", rates);
    catalogue->setProperty ("deliveries", deliveryList());
    catalogue->setProperty ("reference", referenceMember());
    catalogue->setProperty ("album", albumMember());
    catalogue->setProperty ("timeline", timelineMember());
    catalogue->setProperty ("picture", pictureMember());
    catalogue->setProperty ("version", EngineVersion::text());
    return result;
}

juce::var CatalogCommand::patchDifference (const juce::var& before, const juce::var& after)
{
    if (isJsonObject (before) && isJsonObject (after))
    {
        auto* patch = new juce::DynamicObject();
        const juce::var result (patch);
        const auto& beforeObject = *before.getDynamicObject();
        for (const auto& property : after.getDynamicObject()->getProperties())
        {
            const auto previous = beforeObject.getProperty (property.name); // void when absent
            if (jsonText (previous) != jsonText (property.value))
                patch->setProperty (property.name, patchDifference (previous, property.value));
        }
        return result;
    }

    if (before.isArray() && after.isArray())
    {
        auto* patch = new juce::DynamicObject();
        const juce::var result (patch);
        const auto& beforeArray = *before.getArray();
        const auto& afterArray = *after.getArray();
        for (int i = 0; i < afterArray.size(); ++i)
        {
            // An index past the end of before compares against nothing, so the element is patched whole.
            const auto previous = i < beforeArray.size() ? beforeArray.getReference (i) : juce::var();
            if (jsonText (previous) != jsonText (afterArray.getReference (i)))
                patch->setProperty (juce::String (i), patchDifference (previous, afterArray.getReference (i)));
        }
        return result;
    }

    // A deep copy, so a later edit of the patch cannot reach into the settings it came from.
    return after.clone();
}
} // namespace lathewise
