#pragma once

#include <juce_core/juce_core.h>

/** The fixed "message" texts of the engine's "error" lines as the host knows
    them, spelled here once for every test that runs the binary: the oracle
    the engine's own constants are checked against. */
namespace lathewise::test::messages
{
inline const juce::String kNoRequest = "Provide a mastering request JSON file.";
inline const juce::String kInvalid = "Invalid mastering request.";
inline const juce::String kBusy = "Music generation or another mastering job is still running. Wait for it to finish.";
inline const juce::String kUnsupported =
    "Choose a mono or stereo WAV, AIFF, FLAC, MP3 or M4A file (up to 192 kHz and 120 million frames).";
inline const juce::String kDamaged = "This music file is incomplete or damaged and could not be decoded safely.";
inline const juce::String kRange = "A mastering setting is outside its supported range.";
inline const juce::String kFinalCharacter = "Unknown final character.";
inline const juce::String kEqFilter = "Unknown EQ filter.";
inline const juce::String kUnknownAction = "Unknown mastering action.";
inline const juce::String kDestination = "Use a new WAV destination; existing music is never overwritten.";
inline const juce::String kWavQuality =
    "The quality must be 0 (24-bit (studio)) or 1 (16-bit (CD)) when delivering WAV.";
inline const juce::String kCannotCreate = "Could not create the master file. Pick another folder or name.";
inline const juce::String kRate =
    "The sample rate must be one of 32000, 44100, 48000, 88200, 96000, 176400 or 192000 Hz.";
inline const juce::String kPicturePath =
    "Choose a new .svg file for the picture; existing files are never overwritten.";
inline const juce::String kPictureNotSaved = "The picture could not be saved. No partial files were kept.";
} // namespace lathewise::test::messages
