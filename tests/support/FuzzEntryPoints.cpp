#include "FuzzEntryPoints.h"

#include "audio/AudioFileManager.h"
#include "audio/MetadataCleaner.h"
#include "cli/RequestContext.h"
#include "cli/RequestFile.h"
#include "metering/LoudnessAnalyzer.h"
#include "io/JsonReader.h"
#include "io/JsonWriter.h"
#include "io/WavContainer.h"
#include "settings/ParameterState.h"
#include "settings/PresetManager.h"
#include "io/Utf8Text.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace lathewise::test
{
namespace
{
// The driver's probe limits, restated as the independent check of what it accepts.
constexpr double kMinRateHz = 8000.0;
constexpr double kMaxRateHz = 192000.0;
constexpr juce::int64 kMaxFrames = 120000000;
// Measuring is linear in the song's length; a small input that decodes to a
// long song is measured only up to this many frames so the fuzzer keeps its pace.
constexpr int kMaxMeasuredFrames = 1 << 20;
constexpr int kWavCheckFrames = 16;
constexpr const char* kPresetName = "Fuzzed preset";

/** A folder of its own for this process, removed when the process ends. */
class ScratchFolder
{
public:
    ScratchFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("lathewise-fuzz-" + juce::String (static_cast<int> (::getpid()))))
    {
        folder.createDirectory();
    }
    ~ScratchFolder() { folder.deleteRecursively(); }

    const juce::File& get() const { return folder; }

private:
    juce::File folder;
};

const juce::File& scratch()
{
    static const ScratchFolder folder;
    return folder.get();
}

/** The bytes as the whole content of the file; unlike File::replaceWithData,
    no bytes at all still make an (empty) file. */
bool writeFile (const juce::File& file, const std::uint8_t* data, std::size_t size)
{
    juce::FileOutputStream stream (file);
    return stream.openedOk() && stream.setPosition (0) && stream.truncate().wasOk() && stream.write (data, size)
           && (stream.flush(), stream.getStatus().wasOk());
}

juce::String textOf (const std::uint8_t* data, std::size_t size)
{
    return juce::String::createStringFromData (data, static_cast<int> (size));
}

bool isCleanValue (const juce::String& value)
{
    return value.isEmpty()
           || (value == value.trim() && ! value.contains ("  ") && ! MetadataCleaner::looksLikeAiJunk (value));
}

juce::String checkRecord (const TrackMetadata& m, const char* where)
{
    for (const auto* field : {&m.title, &m.artist, &m.album, &m.genre, &m.date, &m.comment})
        if (! isCleanValue (*field))
            return juce::String (where) + " produced an uncleaned field: [" + *field + "]";
    return {};
}

/** The record written as WAV INFO pairs into a short stereo WAV in memory and
    read back: the writer must accept any text, the reader must open the result. */
juce::String checkWavRoundTrip (const TrackMetadata& metadata)
{
    juce::WavAudioFormat wav;
    juce::MemoryBlock bytes;
    {
        auto* stream = new juce::MemoryOutputStream (bytes, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream, 44100.0, 2, 24, metadata.toWavMetadata(), 0));
        if (writer == nullptr)
        {
            delete stream;
            return "the WAV writer refused the cleaned metadata";
        }
        juce::AudioBuffer<float> silence (2, kWavCheckFrames);
        silence.clear();
        if (! writer->writeFromAudioSampleBuffer (silence, 0, kWavCheckFrames))
            return "the WAV writer failed with the cleaned metadata";
    }
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::MemoryInputStream (bytes, false), true));
    if (reader == nullptr || reader->numChannels != 2 || reader->lengthInSamples != kWavCheckFrames)
        return "a WAV written with the cleaned metadata does not read back";
    return {};
}

bool isLoaderMessage (const juce::String& error)
{
    return error == AudioFileManager::kUnsupportedTypeMessage || error == AudioFileManager::kDamagedFileMessage
           || error == AudioFileManager::kEmptyFileMessage;
}

bool allFinite (const juce::AudioBuffer<float>& buffer, int frames)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < frames; ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return false;
    return true;
}
} // namespace

juce::String FuzzEntryPoints::requestReader (const std::uint8_t* data, std::size_t size)
{
    // As the driver reads it: the file, bounded, then the strict parser.
    const auto file = scratch().getChildFile ("request.json");
    if (! writeFile (file, data, size))
        return "the scratch request file could not be written";

    juce::var request;
    if (! RequestFile::read (file, request))
        return {};
    if (! request.isObject() || request.isArray())
        return "a request that is not an object was accepted";

    for (const char* key : {"lock", "input", "output"})
        RequestContext::pathFromText (request[key].toString());
    // Every text is strictly valid UTF-8 (a surrogate pair is one character).
    for (const char* key : {"lock", "input", "output", "command", "presetName", "title", "artist"})
    {
        const auto text = request[key].toString();
        if (Utf8Text::fromBytes (text.toRawUTF8(), text.getNumBytesAsUTF8()) != text)
            return juce::String ("the request's \"") + key + "\" is not valid UTF-8";
    }

    const auto& parameters = request["parameters"];
    ParameterState settings;
    ParameterState::ReadResult read;
    settings.fromVar (parameters, read);
    if (! parameters.isObject() && ! (settings == ParameterState()))
        return "settings that are not an object changed the defaults";

    juce::String error, detail;
    if (! settings.validate (error, detail, read))
    {
        if (error != ParameterState::kRangeMessage && error != ParameterState::kFinalCharacterMessage
            && error != ParameterState::kEqFilterMessage)
            return "validation failed with an unknown message: " + error;
        return {};
    }
    if (error.isNotEmpty())
        return "validation passed but filled in an error";

    // Valid settings survive their object form and their JSON text exactly as
    // far as the object goes, and the text always reads back as an object.
    ParameterState again;
    again.fromVar (settings.toVar());
    if (! (again == settings))
        return "valid settings changed through toVar and fromVar";

    // The settings' own text reads back as an object and gives the same
    // settings: at most 15 decimals keep every float.
    juce::var reread;
    if (JsonReader::parse (JsonWriter::toString (settings.toVar(), true), reread).failed() || ! reread.isObject())
        return "the settings' own JSON text does not read back";
    again.fromVar (reread);
    if (! (again == settings))
        return "valid settings changed through their JSON text";
    return {};
}

juce::String FuzzEntryPoints::presetFile (const std::uint8_t* data, std::size_t size)
{
    static const PresetManager presets (scratch().getChildFile ("Presets"));
    const auto file = presets.getUserPresetFile (kPresetName);
    if (! writeFile (file, data, size))
        return "the scratch preset file could not be written";

    // Settings that differ from the defaults in the fields a preset keeps and in one it sets.
    ParameterState before;
    before.masteredPath = true;
    before.loopEnabled = true;
    before.songMeasurements = {-18.5f, -0.7f, -1.2f, 0.25f, 3.0f};
    before.width = 0.9f;

    auto state = before;
    const bool applied = presets.loadPreset (kPresetName, state);
    if (! applied && ! (state == before))
        return "a preset file that was refused changed the settings";
    if (applied
        && (state.masteredPath != before.masteredPath || state.loopEnabled != before.loopEnabled
            || state.songMeasurements != before.songMeasurements))
        return "a preset changed a field that presets never change";

    if (! presets.getPresetNames().contains (kPresetName))
        return "the user preset is missing from the names";
    if (presets.getPresetDescription (kPresetName) != PresetManager::kUserPresetDescription)
        return "the user preset has another description";
    return {};
}

juce::String FuzzEntryPoints::metadataCleaner (const std::uint8_t* data, std::size_t size)
{
    juce::StringArray lines;
    lines.addLines (textOf (data, size));

    juce::StringPairArray pairs;
    for (const auto& line : lines)
    {
        MetadataCleaner::looksLikeAiJunk (line);
        MetadataCleaner::containsAiKeyword (line.toLowerCase());

        const auto cleaned = MetadataCleaner::cleanField (line);
        if (! isCleanValue (cleaned))
            return "cleanField left junk, outer spaces or doubled spaces: [" + cleaned + "]";

        juce::String artist, title;
        MetadataCleaner::guessFromFilename (scratch().getChildFile (line), artist, title);
        if (! isCleanValue (artist) || ! isCleanValue (title))
            return "guessFromFilename gave an uncleaned value for [" + line + "]";

        if (line.containsChar ('='))
            pairs.set (line.upToFirstOccurrenceOf ("=", false, false), line.fromFirstOccurrenceOf ("=", false, false));
    }

    const auto fileName = lines.isEmpty() ? juce::String ("song.wav") : lines[0];
    const auto record = MetadataCleaner::fromFileHints (pairs, scratch().getChildFile (fileName));
    if (auto broken = checkRecord (record, "fromFileHints"); broken.isNotEmpty())
        return broken;

    const auto edited = MetadataCleaner::applyUserEdits (record, lines[1], lines[2], lines[3], lines[4], lines[5]);
    MetadataCleaner::needsUserInput (edited);

    // The render writes a record (with the request's own title and artist over
    // the cleaned ones) into the delivered file's INFO chunk.
    return checkWavRoundTrip (edited);
}

const juce::StringArray& FuzzEntryPoints::loaderExtensions()
{
    static const juce::StringArray extensions{".wav", ".aiff", ".flac", ".ogg", ".mp3", ".m4a",
                                              ".aif", ".bwf",  ".opus", ".caf", ".aac", ".mp4"};
    return extensions;
}

juce::String FuzzEntryPoints::audioLoader (const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return {};
    const auto& extensions = loaderExtensions();
    const auto extension = extensions[static_cast<int> (data[0] % static_cast<unsigned> (extensions.size()))];
    const auto file = scratch().getChildFile ("song" + extension);
    if (! writeFile (file, data + 1, size - 1))
        return "the scratch audio file could not be written";

    // The delivered-WAV check walks the same chunks as the loader's WAV
    // layout; what it answers is not judged, only that it answers.
    if (extension == ".wav" || extension == ".bwf")
        WavContainer::hasCompleteDataChunk (file);

    // The driver's source limits, checked on a reader of their own from a fresh registry.
    bool probeAccepts = false;
    {
        juce::AudioFormatManager formats;
        AudioFileManager::registerBasicFormats (formats);
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        probeAccepts = reader != nullptr && reader->numChannels >= 1 && reader->numChannels <= 2
                       && reader->sampleRate >= kMinRateHz && reader->sampleRate <= kMaxRateHz
                       && reader->lengthInSamples >= 1 && reader->lengthInSamples <= kMaxFrames;
    }

    AudioFileManager audio;
    juce::String error;
    if (! audio.load (file, error))
    {
        if (! isLoaderMessage (error))
            return "the loader failed with an unknown message: " + error;
        if (audio.hasAudio() || audio.getDisplayName().isNotEmpty())
            return "a failed load changed the empty manager";
        return {};
    }

    const auto& buffer = audio.getBuffer();
    if (buffer.getNumChannels() != 2 || buffer.getNumSamples() < 1)
        return "a loaded song is not two channels of at least one frame";
    if (audio.getOverview().size() != static_cast<size_t> (AudioFileManager::kOverviewBins) * 2 * 2)
        return "the overview does not hold 2048 bins of two channels";
    if (audio.getFormatName() != extension.substring (1).toUpperCase())
        return "the format name is not the extension";
    if (auto broken = checkRecord (audio.getMetadata(), "the loader"); broken.isNotEmpty())
        return broken;

    if (! allFinite (buffer, buffer.getNumSamples()))
        return "a loaded song holds NaN or infinite samples";

    if (! probeAccepts)
        return {};

    // What "analyze" does next: the figures go out as JSON numbers.
    const int frames = juce::jmin (buffer.getNumSamples(), kMaxMeasuredFrames);
    const juce::AudioBuffer<float> measured (const_cast<float* const*> (buffer.getArrayOfReadPointers()), 2, frames);
    const auto result = LoudnessAnalyzer::analyze (measured, audio.getSampleRate(), nullptr);
    if (! (std::isfinite (result.lufs) && std::isfinite (result.truePeak) && std::isfinite (result.samplePeak)))
        return "a song measured as a non-finite figure";
    return {};
}

FuzzEntryPoints::Entry FuzzEntryPoints::entryFor (const juce::String& targetName)
{
    if (targetName == "RequestReaderFuzzer")
        return &requestReader;
    if (targetName == "PresetFileFuzzer")
        return &presetFile;
    if (targetName == "MetadataCleanerFuzzer")
        return &metadataCleaner;
    if (targetName == "AudioLoaderFuzzer")
        return &audioLoader;
    return nullptr;
}

void FuzzEntryPoints::abortIfBroken (const juce::String& violation)
{
    if (violation.isEmpty())
        return;
    std::fprintf (stderr, "broken property: %s\n", violation.toRawUTF8());
    std::abort();
}
} // namespace lathewise::test
