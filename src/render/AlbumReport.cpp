#include "AlbumReport.h"

#include "metering/LoudnessAnalyzer.h"
#include "render/LoudnessVerdict.h"
#include "io/Utf8Text.h"

#include <algorithm>
#include <cmath>

namespace lathewise
{
namespace
{
juce::String tenths (float value, bool withPlusSign = false)
{
    return LoudnessVerdict::textOfTenths (LoudnessVerdict::tenthsOf (value), withPlusSign);
}

juce::String padded (const juce::String& text, int width)
{
    return text.paddedRight (' ', width);
}

juce::String matchingLine (const AlbumReport::Values& v)
{
    if (! v.matched)
        return "Loudness matching: off (every track as its settings render it)";
    return v.albumLoudness ? "Loudness matching: album (one gain for the whole album; the tracks keep their loudness "
                             "relative to each other)"
                           : "Loudness matching: track (each track matched to the target on its own)";
}

/** Why an album's gain stopped short of the target, when it did. */
juce::String gainLimitLine (const AlbumReport::Values& v)
{
    switch (v.stop)
    {
    case LoudnessMatcher::Stop::HeadroomBound:
        return "Album gain held by the track with the least headroom (its true peak without the gain, raised by the "
               "gain, may reach 3 dB above its ceiling)";
    case LoudnessMatcher::Stop::GainLimit:
        return "Album gain held at the largest the loudness match applies";
    case LoudnessMatcher::Stop::Silent:
        return "No passage of the album is loud enough to measure, so there was no loudness to match";
    case LoudnessMatcher::Stop::Reached:
    case LoudnessMatcher::Stop::PassesExhausted:
        break;
    }
    return {};
}

juce::String trackRow (size_t index, const AlbumReport::Track& t)
{
    const auto name = t.title.isNotEmpty() ? Utf8Text::oneLine (t.title) + " (" + Utf8Text::oneLine (t.fileName) + ")"
                                           : Utf8Text::oneLine (t.fileName);
    return padded (juce::String (index + 1), 6) + padded (tenths (t.lufs) + " LUFS", 13)
           + padded (tenths (t.loudnessRangeLu) + " LU", 9) + padded (tenths (t.truePeak) + " dBTP", 12)
           + padded (tenths (t.gainDb, true) + " dB", 10)
           + padded (std::isnan (t.beforeLufs) ? juce::String ("-") : tenths (t.beforeLufs) + " LUFS", 15) + name;
}

std::vector<float> loudnessOf (const std::vector<AlbumReport::Track>& tracks, bool before)
{
    std::vector<float> lufs;
    for (const auto& t : tracks)
        lufs.push_back (before ? t.beforeLufs : t.lufs);
    return lufs;
}
} // namespace

float AlbumReport::spreadOf (const std::vector<float>& lufs)
{
    float low = kNone, high = kNone;
    for (const auto value : lufs)
        if (value > LoudnessAnalyzer::kNoLoudnessLufs)
        {
            low = std::isnan (low) ? value : std::min (low, value);
            high = std::isnan (high) ? value : std::max (high, value);
        }
    return high - low;
}

juce::String AlbumReport::build (const Values& v)
{
    juce::StringArray lines;
    lines.add ("Lathewise Album Report");
    lines.add ("Engine version: " + v.version);
    lines.add ("Album: " + Utf8Text::oneLine (v.albumTitle));
    lines.add ("Artist: " + Utf8Text::oneLine (v.artist));
    lines.add ("Tracks: " + juce::String (v.tracks.size()) + (v.gapless ? " (gapless)" : ""));
    lines.add (matchingLine (v));
    if (v.matched)
        lines.add ("Target LUFS: " + tenths (v.targetLufs));
    auto album = "Album integrated LUFS: " + tenths (v.afterLufs);
    if (! std::isnan (v.beforeLufs))
        album << " (without the album gain: " << tenths (v.beforeLufs) << ")";
    lines.add (album);
    if (! std::isnan (v.albumGainDb))
        lines.add ("Album gain: " + tenths (v.albumGainDb, true) + " dB");
    if (const auto limit = gainLimitLine (v); v.matched && v.albumLoudness && limit.isNotEmpty())
        lines.add (limit);

    const auto before = spreadOf (loudnessOf (v.tracks, true));
    const auto after = spreadOf (loudnessOf (v.tracks, false));
    auto spread = juce::String ("Loudness spread of the tracks: ");
    if (! std::isnan (before))
        spread << tenths (before) << " LU without the album gain, ";
    spread << (std::isnan (after) ? juce::String ("-") : tenths (after) + " LU") << " delivered";
    lines.add (spread);

    lines.add ("");
    lines.add (padded ("Track", 6) + padded ("Integrated", 13) + padded ("Range", 9) + padded ("True peak", 12)
               + padded ("Gain", 10) + padded ("Before gain", 15) + "Title (file)");
    for (size_t i = 0; i < v.tracks.size(); ++i)
        lines.add (trackRow (i, v.tracks[i]));
    lines.add ("");
    lines.add ("Date: " + v.date.toString (true, true, true, false));
    lines.add ("Note: every figure is read from each track's decoded first delivery; each track's own report stands "
               "beside it.");
    return lines.joinIntoString ("\n") + "\n";
}
} // namespace lathewise
