// The built-in presets as data: one row per preset, built into settings by
// the genre curves, the loudness guard and the equaliser sets.
#include "BuiltInPresets.h"

#include <optional>

namespace lathewise
{
namespace
{

// What a built-in preset is built on before its own values are written.
enum class Base
{
    // Nothing is applied beforehand: the row's values land on a freshly constructed
    // ParameterState, and what the row does not hold keeps its constructed value.
    Defaults,
    // The two quick fixes change the starting state only. They have no GenrePreset, so their rows
    // skip the loudness guard and keep their description as written in the table.
    HumanizeFix,
    StereoFix,
    // From here down each value has a GenrePreset of the same name. Choosing one for a row does
    // three things: it sets the starting curve, puts the finished state through the loudness guard
    // and adds the delivery sentence to the description.
    BassHeavy,
    WarmOrganic,
    BrightModern,
    DynamicAcoustic
};

// The one test for "is this a genre preset". buildPreset uses it to pick the starting state and
// again to decide on the guard, and build() uses it for the description, so a new Base value is
// sorted for all three here.
std::optional<GenrePreset> genreOf (Base base)
{
    // The switch has no default label, so a compiler that warns about unhandled enum values can
    // point here when Base grows.
    switch (base)
    {
    case Base::BassHeavy:
        return GenrePreset::BassHeavy;
    case Base::WarmOrganic:
        return GenrePreset::WarmOrganic;
    case Base::BrightModern:
        return GenrePreset::BrightModern;
    case Base::DynamicAcoustic:
        return GenrePreset::DynamicAcoustic;
    // These bases are listed although they yield nothing, which keeps the switch complete.
    // buildPreset tells them apart itself after finding no genre.
    case Base::Defaults:
    case Base::HumanizeFix:
    case Base::StereoFix:
        break;
    }
    // Reached by the three bases that break out above; an empty result means "not a genre", not an
    // error.
    return std::nullopt;
}

// Filled by position from the first brace group of a table row, so the order of the members is
// part of the table's format. Swapping two floats here would still compile and would silently
// exchange their values in all the presets.
struct StereoDynamics
{
    float monoLow, monoHigh, width, punch, deChirp, deEsser;
    // Last in the group, and the only member that is not a float; the rows end this group with
    // true or false.
    bool lowCut;
};

// Second brace group of a row, also filled by position: ten floats, then the character. The
// masterVolDb given here is final for a non-genre row, but for a genre row it is still limited to
// 0 to 2 dB by the guard.
struct ToneOutput
{
    float bass, mud, mid, treble, warmth, analogLife, warmExciter, airExciter, tapeHiss, masterVolDb;
    // Held as a plain number to keep the rows short and cast to FinalCharacter in buildPreset
    // without a range check, so a row must use a number that the enum defines. The table uses 0, 1
    // and 3.
    int finalCharacter;
};

// The three equaliser band sets of the genre presets; Default leaves bands 1 to 4 at their defaults.
enum class EqSet
{
    // Has no row in kEqSets on purpose: the lookup in writeEq then finds nothing, and all four
    // bands fall back to their defaults.
    Default,
    L,
    W,
    B
};

// A band is replaced as a whole. A set either gives all three values or leaves the band empty; it
// cannot give a gain and inherit the default frequency. Changing one value alone is what
// BandException is for.
struct Band
{
    float frequencyHz, gainDb, q;
};

// One line of the lookup table that writeEq searches by set. Bands 0 and 5 have no place here
// because no set touches them.
struct EqSetRow
{
    // The search key. Each set should appear in one row, since a later row with the same key would
    // replace the earlier one.
    EqSet set;
    std::optional<Band> band1, band2, band3, band4; // empty: the band's default
};

// clang-format off
const EqSetRow kEqSets[] = {
    // set      band 1 (Hz, dB, Q)       band 2                     band 3                     band 4
    { EqSet::L, Band { 55, 0.8f, 0.8f }, Band { 250, -0.8f, 1.0f },  {},                        {} },
    { EqSet::W, {},                      Band { 280, -0.5f, 0.85f }, Band { 2800, 0.5f, 0.9f }, {} },
    { EqSet::B, Band { 70, 0.6f, 0.8f }, Band { 300, -0.7f, 1.0f },  {},                        Band { 9000, 0.4f, 0.75f } },
};
// clang-format on

/** A single-band exception to a band set ("L, but band 2 gain -1 dB"); band -1 means none. */
struct BandException
{
    // Index into ParameterState::eq itself, so 1 means band 1 with no offset. The default of -1 is
    // what lets a row write {} for "no exception".
    int band = -1;
    // Pointer to the one EqBand member to replace. It is null by default and is only followed when
    // band is 0 or more, so a row that names a band must name a member too.
    float EqBand::*member = nullptr;
    // Replaces the set's value and is not added to it: { 2, &EqBand::gainDb, -1 } on set L turns
    // band 2 from 250 Hz, -0.8 dB, Q 1.0 into 250 Hz, -1 dB, Q 1.0.
    float value = 0.0f;
};

// Third brace group of a row. The first two members are resolved into band values by writeEq; the
// last two are copied into the state by buildPreset.
struct EqLoudness
{
    EqSet eq;
    BandException but;
    // Stored as given and independent of targetLufs: rows with 5 here have targets from -11 to
    // -18, so neither value can be worked out from the other.
    int loudnessPreset;
    float targetLufs;
};

/** One built-in preset; the three value groups follow the columns of the preset tables:
    { monoLow, monoHigh, width, punch, deChirp, deEsser, lowCut },
    { bass, mud, mid, treble, warmth, analogLife, warmExciter, airExciter, tapeHiss, masterVolDb,
      finalCharacter }, { EQ set, exception, loudnessPreset, targetLufs }. */
struct PresetRow
{
    // UTF-8 text, like the description; build() converts both to juce::String.
    const char* name;
    const char* description;
    // Decides what the fields not held in this row contain. The values in the three groups below
    // overwrite whatever the base set for the same fields.
    Base base;
    StereoDynamics stereo;
    ToneOutput tone;
    EqLoudness loudness;
};

// clang-format off
const PresetRow kBuiltInTable[] = {
    { "Neutral / Manual",                                   // 1
      "No genre curve or character processing; build the master by hand.",
      Base::Defaults, { 0, 0, 0.5f, 0, 0, 0, false },
      { 0.5f, 0, 0.5f, 0.5f, 0, 0, 0, 0, 0, 0, 0 },
      { EqSet::Default, {}, 0, -14 } },
    { "GENRE / Hip-Hop + Sub-Bass",                         // 2
      "Centered sub-bass, restrained low-mid cleanup and punch.",
      Base::BassHeavy, { 0.6f, 0.12f, 0.52f, 0.34f, 0, 0, false },
      { 0.58f, 0.12f, 0.49f, 0.5f, 0.18f, 0.1f, 0.05f, 0, 0, 1, 1 },
      { EqSet::L, {}, 5, -12 } },
    { "GENRE / Hip-Hop - Classic Warm",                     // 3
      "Rounded drums, solid vocal center and understated analogue warmth.",
      Base::BassHeavy, { 0.6f, 0.12f, 0.52f, 0.28f, 0, 0, false },
      { 0.58f, 0.12f, 0.49f, 0.47f, 0.32f, 0.18f, 0.05f, 0, 0, 1, 1 },
      { EqSet::L, {}, 5, -13 } },
    { "GENRE / Hip-Hop - Trap 808",                         // 4
      "Deep mono-compatible 808 weight, clipped-transient control and clear hats.",
      Base::BassHeavy, { 0.68f, 0.12f, 0.52f, 0.42f, 0, 0.14f, false },
      { 0.61f, 0.12f, 0.49f, 0.5f, 0.18f, 0.1f, 0.05f, 0, 0, 1, 1 },
      { EqSet::L, { 2, &EqBand::gainDb, -1 }, 5, -11 } },
    { "GENRE / R&B - Silk",                                 // 5
      "Supple low end, forward vocal intimacy and polished air without brittle sibilance.",
      Base::WarmOrganic, { 0, 0, 0.54f, 0.18f, 0, 0.25f, true },
      { 0.54f, 0.08f, 0.54f, 0.51f, 0.28f, 0.08f, 0, 0.12f, 0, 0.5f, 0 },
      { EqSet::W, {}, 2, -14 } },
    { "GENRE / Soul - Vintage Warm",                        // 6
      "Full midrange, softened top and console colour that keeps vocals human.",
      Base::WarmOrganic, { 0, 0, 0.5f, 0.14f, 0, 0.16f, false },
      { 0.48f, 0.08f, 0.54f, 0.46f, 0.46f, 0.24f, 0, 0.06f, 0, 0.5f, 1 },
      { EqSet::W, {}, 2, -15 } },
    { "GENRE / Pop - Radio Bright",                         // 7
      "Tight vocal-forward balance, polished highs and controlled modern punch.",
      Base::BrightModern, { 0.5f, 0.1f, 0.54f, 0.32f, 0, 0.22f, false },
      { 0.55f, 0.16f, 0.54f, 0.53f, 0.08f, 0.05f, 0, 0.14f, 0, 1.5f, 0 },
      { EqSet::B, {}, 1, -12 } },
    { "GENRE / Indie Pop - Open",                           // 8
      "Breathing room around the vocal, organic transients and an uncluttered stereo field.",
      Base::WarmOrganic, { 0, 0, 0.56f, 0.2f, 0, 0.16f, true },
      { 0.48f, 0.08f, 0.54f, 0.51f, 0.18f, 0.12f, 0, 0.13f, 0, 1, 0 },
      { EqSet::W, {}, 2, -14 } },
    { "GENRE / Dance Pop - Gloss",                          // 9
      "Firm dance-floor lows, glossy presence and energetic but guarded loudness.",
      Base::BrightModern, { 0.58f, 0.1f, 0.58f, 0.42f, 0, 0.1f, false },
      { 0.55f, 0.16f, 0.5f, 0.51f, 0.08f, 0.05f, 0, 0.16f, 0, 1.7f, 0 },
      { EqSet::B, {}, 1, -10.5f } },
    { "GENRE / Hyperpop - Spark",                           // 10
      "Dense transient energy, vivid upper detail and disciplined sub-bass anchoring.",
      Base::BrightModern, { 0.62f, 0.1f, 0.56f, 0.48f, 0.2f, 0.24f, false },
      { 0.55f, 0.16f, 0.5f, 0.55f, 0.08f, 0.05f, 0, 0.18f, 0, 1.5f, 0 },
      { EqSet::B, {}, 1, -10 } },
    { "GENRE / EDM + Loud",                                 // 11
      "Tight lows and controlled punch with guarded festival-scale energy.",
      Base::BrightModern, { 0.5f, 0.1f, 0.56f, 0.4f, 0, 0.1f, false },
      { 0.55f, 0.16f, 0.5f, 0.51f, 0.08f, 0.05f, 0, 0.1f, 0, 1.5f, 0 },
      { EqSet::B, {}, 1, -11 } },
    { "GENRE / House - Club",                               // 12
      "Centered kick and bass, open percussion and steady four-on-the-floor drive.",
      Base::BrightModern, { 0.64f, 0.1f, 0.58f, 0.36f, 0, 0.1f, false },
      { 0.57f, 0.16f, 0.5f, 0.51f, 0.08f, 0.05f, 0, 0.1f, 0, 1.5f, 0 },
      { EqSet::B, { 1, &EqBand::frequencyHz, 85 }, 1, -10.5f } },
    { "GENRE / Techno - Tight",                             // 13
      "Dry low-end authority, restrained width and uncompromising transient definition.",
      Base::BrightModern, { 0.7f, 0.1f, 0.52f, 0.44f, 0, 0.1f, false },
      { 0.55f, 0.16f, 0.5f, 0.51f, 0.04f, 0.05f, 0, 0.06f, 0, 1.5f, 0 },
      { EqSet::B, {}, 1, -10 } },
    { "GENRE / Drum & Bass - Fast",                         // 14
      "Rapid kick-snare separation, stable sub weight and clear high-frequency motion.",
      Base::BrightModern, { 0.7f, 0.18f, 0.57f, 0.5f, 0, 0.18f, false },
      { 0.55f, 0.22f, 0.5f, 0.51f, 0.08f, 0.05f, 0, 0.1f, 0, 1.5f, 0 },
      { EqSet::B, {}, 1, -10 } },
    { "GENRE / Dubstep - Heavy",                            // 15
      "Massive controlled bass, aggressive impact and reduced low-mid masking.",
      Base::BrightModern, { 0.72f, 0.1f, 0.55f, 0.52f, 0.18f, 0.1f, false },
      { 0.6f, 0.26f, 0.5f, 0.51f, 0.08f, 0.05f, 0, 0.1f, 0, 1.5f, 0 },
      { EqSet::B, {}, 1, -9.5f } },
    { "GENRE / Future Bass - Wide",                         // 16
      "Expansive synth bloom above a locked center, with smooth vocal presence.",
      Base::BrightModern, { 0.64f, 0.1f, 0.62f, 0.34f, 0, 0.22f, false },
      { 0.55f, 0.16f, 0.5f, 0.51f, 0.14f, 0.05f, 0, 0.14f, 0, 1.5f, 0 },
      { EqSet::B, {}, 1, -11 } },
    { "GENRE / Rock - Modern Punch",                        // 17
      "Dense guitars, commanding drums and vocal presence without low-mid fog.",
      Base::BrightModern, { 0.46f, 0.1f, 0.54f, 0.46f, 0, 0.1f, false },
      { 0.55f, 0.25f, 0.55f, 0.51f, 0.18f, 0.05f, 0, 0.1f, 0, 1.5f, 0 },
      { EqSet::B, {}, 1, -11 } },
    { "GENRE / Rock - Classic Wide",                        // 18
      "Natural kit transients, broad guitars and warm analogue cohesion.",
      Base::WarmOrganic, { 0, 0, 0.57f, 0.3f, 0, 0.16f, false },
      { 0.48f, 0.08f, 0.54f, 0.51f, 0.34f, 0.2f, 0, 0.06f, 0, 1.2f, 0 },
      { EqSet::W, {}, 2, -13 } },
    { "GENRE / Indie Rock - Organic",                       // 19
      "Textured mids, lively drums and preserved imperfection rather than hyped gloss.",
      Base::WarmOrganic, { 0, 0, 0.55f, 0.26f, 0, 0.16f, false },
      { 0.48f, 0.16f, 0.54f, 0.51f, 0.18f, 0.2f, 0, 0.06f, 0, 0.5f, 0 },
      { EqSet::W, {}, 2, -14 } },
    { "GENRE / Alt Rock - Dense",                           // 20
      "Separates layered guitars while retaining weight and a firm vocal center.",
      Base::BrightModern, { 0.5f, 0.1f, 0.53f, 0.4f, 0, 0.18f, false },
      { 0.55f, 0.3f, 0.56f, 0.51f, 0.08f, 0.05f, 0, 0.1f, 0, 1.5f, 0 },
      { EqSet::B, {}, 1, -11.5f } },
    { "GENRE / Punk - Raw",                                 // 21
      "Fast impact, urgent mids and minimal polish so the performance stays dangerous.",
      Base::BrightModern, { 0.5f, 0.1f, 0.52f, 0.5f, 0, 0.1f, false },
      { 0.55f, 0.18f, 0.58f, 0.51f, 0.16f, 0.05f, 0, 0.04f, 0, 1.5f, 0 },
      { EqSet::B, {}, 1, -10.5f } },
    { "GENRE / Metal - Tight Aggressive",                   // 22
      "Controlled double-kick lows, articulate guitars and protected cymbal detail.",
      Base::BrightModern, { 0.62f, 0.1f, 0.53f, 0.52f, 0.16f, 0.26f, false },
      { 0.55f, 0.32f, 0.5f, 0.51f, 0.08f, 0.05f, 0, 0.1f, 0, 1.5f, 0 },
      { EqSet::B, {}, 1, -10 } },
    { "GENRE / Acoustic + Intimate",                        // 23
      "Natural width, gentle vocal presence and preserved dynamics.",
      Base::WarmOrganic, { 0, 0, 0.5f, 0.08f, 0, 0.16f, true },
      { 0.48f, 0.08f, 0.54f, 0.51f, 0.18f, 0.08f, 0, 0.06f, 0, 0.5f, 0 },
      { EqSet::W, {}, 2, -16 } },
    { "GENRE / Folk - Natural",                             // 24
      "Honest transients, woody mids and air that never disconnects from the room.",
      Base::WarmOrganic, { 0, 0, 0.5f, 0.1f, 0, 0.16f, true },
      { 0.48f, 0.08f, 0.54f, 0.51f, 0.24f, 0.12f, 0, 0.08f, 0, 0.5f, 0 },
      { EqSet::W, {}, 2, -16 } },
    { "GENRE / Country - Vocal Clear",                      // 25
      "Focused storytelling vocal, firm acoustic low end and clean string detail.",
      Base::WarmOrganic, { 0, 0, 0.53f, 0.2f, 0, 0.22f, true },
      { 0.48f, 0.08f, 0.57f, 0.51f, 0.18f, 0.08f, 0, 0.11f, 0, 1, 0 },
      { EqSet::W, {}, 2, -14 } },
    { "GENRE / Jazz - Open",                                // 26
      "Natural ensemble depth, unforced transients and intact microdynamics.",
      Base::DynamicAcoustic, { 0, 0, 0.53f, 0.06f, 0.02f, 0.03f, false },
      { 0.5f, 0, 0.5f, 0.5f, 0.14f, 0.08f, 0, 0, 0, 0.3f, 0 },
      { EqSet::Default, {}, 5, -17 } },
    { "GENRE / Classical + Dynamic",                        // 27
      "Near-neutral tone and minimal dynamics for faithful concert-scale range.",
      Base::DynamicAcoustic, { 0, 0, 0.5f, 0.04f, 0.02f, 0.03f, false },
      { 0.5f, 0, 0.5f, 0.5f, 0.04f, 0, 0, 0, 0, 0, 0 },
      { EqSet::Default, {}, 5, -18 } },
    { "GENRE / Orchestral - Cinematic",                     // 28
      "Deep stage, stable bass foundation and preserved large-scale crescendos.",
      Base::DynamicAcoustic, { 0.28f, 0, 0.56f, 0.08f, 0.02f, 0.03f, false },
      { 0.52f, 0, 0.5f, 0.5f, 0.04f, 0, 0, 0.05f, 0, 0, 0 },
      { EqSet::Default, {}, 5, -17 } },
    { "GENRE / Ambient - Expansive",                        // 29
      "Wide atmospheric depth, smooth high detail and nearly untouched dynamics.",
      Base::DynamicAcoustic, { 0.35f, 0, 0.62f, 0.02f, 0.12f, 0.03f, false },
      { 0.5f, 0, 0.5f, 0.5f, 0.04f, 0, 0, 0.08f, 0, 0, 0 },
      { EqSet::Default, {}, 5, -17 } },
    { "GENRE / Lo-Fi - Soft Focus",                         // 30
      "Rounded edges, intimate width and tape colour without burying the groove.",
      Base::WarmOrganic, { 0, 0, 0.48f, 0.12f, 0, 0.16f, false },
      { 0.48f, 0.08f, 0.54f, 0.43f, 0.48f, 0.3f, 0, 0.06f, 0.1f, 0.5f, 3 },
      { EqSet::W, {}, 2, -14 } },
    { "GENRE / Reggae - Deep Pocket",                       // 31
      "Centered bass weight, relaxed transient shape and open offbeat detail.",
      Base::BassHeavy, { 0.7f, 0.12f, 0.54f, 0.22f, 0, 0, false },
      { 0.6f, 0.12f, 0.49f, 0.5f, 0.28f, 0.1f, 0.05f, 0, 0, 1, 1 },
      { EqSet::L, {}, 5, -13 } },
    { "GENRE / Reggaeton - Club",                           // 32
      "Locked kick-and-bass center, bright percussion and durable rhythmic impact.",
      Base::BrightModern, { 0.66f, 0.1f, 0.56f, 0.44f, 0, 0.18f, false },
      { 0.58f, 0.16f, 0.5f, 0.51f, 0.08f, 0.05f, 0, 0.1f, 0, 1.5f, 0 },
      { EqSet::B, {}, 1, -10.5f } },
    { "GENRE / Latin Pop - Vibrant",                        // 33
      "Present vocals, lively percussion and polished width with a steady low end.",
      Base::BrightModern, { 0.56f, 0.1f, 0.57f, 0.35f, 0, 0.1f, false },
      { 0.55f, 0.16f, 0.55f, 0.51f, 0.08f, 0.05f, 0, 0.13f, 0, 1.5f, 0 },
      { EqSet::B, {}, 1, -12 } },
    { "GENRE / K-Pop J-Pop - Gloss",                        // 34
      "Precise low end, layered vocal clarity and vivid but controlled sparkle.",
      Base::BrightModern, { 0.6f, 0.1f, 0.58f, 0.4f, 0, 0.26f, false },
      { 0.55f, 0.16f, 0.55f, 0.54f, 0.08f, 0.05f, 0, 0.16f, 0, 1.5f, 0 },
      { EqSet::B, {}, 1, -11 } },
    { "Humanize / Natural",                                 // 35
      "Adds restrained analogue movement and body without hidden gain, noise, or crushed dynamics.",
      Base::HumanizeFix, { 0.3f, 0.16f, 0.51f, 0.18f, 0.28f, 0.2f, false },
      { 0.52f, 0.1f, 0.51f, 0.49f, 0.26f, 0.14f, 0.07f, 0.04f, 0, 0, 1 },
      { EqSet::Default, {}, 0, -14 } },
    { "AI Cleanup / Gentle",                                // 36
      "Conservatively repairs stable high-frequency whistles while preserving cymbals and stereo detail.",
      Base::Defaults, { 0, 0.08f, 0.5f, 0, 0.34f, 0.12f, false },
      { 0.5f, 0, 0.5f, 0.5f, 0, 0, 0, 0, 0, 0, 0 },
      { EqSet::Default, {}, 0, -14 } },
    { "AI Cleanup / Balanced",                              // 37
      "Targets persistent synthetic whistles and brittle edges with stereo-linked, level-neutral repair.",
      Base::Defaults, { 0, 0.14f, 0.5f, 0, 0.62f, 0.2f, false },
      { 0.5f, 0, 0.5f, 0.5f, 0.06f, 0, 0, 0, 0, 0, 0 },
      { EqSet::Default, {}, 0, -14 } },
    { "AI Cleanup / Strong",                                // 38
      "Stronger repair for obvious tonal artifacts; compare Before and After to protect intentional bright detail.",
      Base::Defaults, { 0, 0.22f, 0.5f, 0, 0.88f, 0.3f, false },
      { 0.5f, 0, 0.5f, 0.48f, 0, 0, 0, 0, 0, 0, 0 },
      { EqSet::Default, {}, 0, -14 } },
    { "Punchy Streaming Master",                            // 39
      "A broad modern starting point with punch and streaming-safe loudness intent.",
      Base::Defaults, { 0, 0, 0.5f, 0.55f, 0, 0, false },
      { 0.6f, 0, 0.5f, 0.5f, 0.4f, 0, 0, 0, 0, 3, 1 },
      { EqSet::Default, {}, 0, -14 } },
    { "Warm Tape Master",                                   // 40
      "Adds rounded tape character, warmth and restrained air.",
      Base::Defaults, { 0, 0, 0.5f, 0, 0, 0, false },
      { 0.5f, 0, 0.5f, 0.5f, 0.55f, 0.25f, 0, 0.18f, 0.12f, 0, 3 },
      { EqSet::Default, {}, 0, -14 } },
    { "Bright But Smooth",                                  // 41
      "Adds openness while controlling sibilance and brittle highs.",
      Base::Defaults, { 0, 0, 0.5f, 0, 0.25f, 0.45f, false },
      { 0.5f, 0, 0.5f, 0.58f, 0, 0, 0, 0.35f, 0, 0, 0 },
      { EqSet::Default, {}, 0, -14 } },
    { "Stereo Repair",                                      // 42
      "Centers low bass and reins in phasey high-frequency width.",
      Base::StereoFix, { 0.55f, 0.3f, 0.58f, 0, 0, 0, false },
      { 0.5f, 0, 0.5f, 0.5f, 0, 0, 0, 0, 0, 0, 0 },
      { EqSet::Default, {}, 0, -14 } },
    { "Podcast/Mix Cleanup",                                // 43
      "Clears low-mid buildup and targets intelligible -16 LUFS delivery.",
      Base::Defaults, { 0, 0, 0.5f, 0, 0, 0.5f, true },
      { 0.5f, 0.3f, 0.58f, 0.5f, 0, 0, 0, 0, 0, 0, 0 },
      { EqSet::Default, {}, 2, -16 } },
};
// clang-format on

// The loudness guard every genre preset passes through last.
constexpr float kGuardMinMasterVolDb = 0.0f;
// Limits genre rows only. "Punchy Streaming Master" asks for 3 dB and keeps it because its base is
// Defaults; on a genre base the same row would come out at 2 dB.
constexpr float kGuardMaxMasterVolDb = 2.0f;
constexpr float kGuardMinWidth = 0.42f;
// "Future Bass - Wide" and "Ambient - Expansive" sit exactly on this limit, so lowering it would
// narrow both.
constexpr float kGuardMaxWidth = 0.62f;
constexpr float kGuardMinPunch = 0.0f;
// The highest punch in a genre row is 0.52, so the limit changes no current row; it takes effect
// when a row is edited beyond it.
constexpr float kGuardMaxPunch = 0.55f;
// "Classical + Dynamic" has its target exactly here. Raising this limit would make that preset
// louder without any change to its row.
constexpr float kGuardMinTargetLufs = -18.0f;
constexpr float kGuardMaxTargetLufs = -9.0f;
// A fixed value rather than a limit: a genre preset gets this ceiling whatever its base had set.
constexpr float kGuardCeilingDb = -1.0f;

// Limits four values and fixes four others. It must run after the row's values are written,
// because any of the first four written later would escape its limits. The current genre rows all
// lie within the limits, so for them only the four fixed values can change anything.
void applyLoudnessGuard (ParameterState& state)
{
    // juce::jlimit takes the lower limit, the upper limit and then the value. All three are
    // floats, so a wrong order would compile.
    state.masterVolDb = juce::jlimit (kGuardMinMasterVolDb, kGuardMaxMasterVolDb, state.masterVolDb);
    state.width = juce::jlimit (kGuardMinWidth, kGuardMaxWidth, state.width);
    state.punch = juce::jlimit (kGuardMinPunch, kGuardMaxPunch, state.punch);
    state.targetLufs = juce::jlimit (kGuardMinTargetLufs, kGuardMaxTargetLufs, state.targetLufs);
    state.ceilingDb = kGuardCeilingDb;
    state.useTruePeak = true;
    // The gain and the flag are cleared together, so no gain from an earlier match stays in the
    // preset. ReleaseExport runs a loudness matching only while normalizeActive is true; the
    // preset therefore carries a target without asking for a match.
    state.normalizeGainDb = 0.0f;
    state.normalizeActive = false;
}

// Writes bands 1 to 4 in two steps, first the set or the defaults for all four, then the row's
// single exception. What the base had put into the frequency, gain or Q of these bands is lost,
// while bands 0 and 5 keep it.
void writeEq (ParameterState& state, const EqLoudness& loudness)
{
    // Taken from ParameterState and not from state, which may already hold a base's changes; an
    // empty band has to mean the true default.
    const auto defaults = ParameterState::defaultEqBands();
    std::array<std::optional<Band>, 4> bands{}; // bands 1 to 4; 0 and 5 are never changed
    // Looks through the whole table without stopping at a match. If no row matches, as with
    // EqSet::Default, bands stays four empty entries.
    for (const auto& row : kEqSets)
        if (row.set == loudness.eq)
            bands = {row.band1, row.band2, row.band3, row.band4};

    // i counts as state.eq does, from 1, while bands starts at 0, hence the i - 1 below. For set
    // B, i = 4 reads bands[3] and writes 9000 Hz, 0.4 dB, Q 0.75 to eq[4]; i = 3 finds an empty
    // entry and writes the default band 3.
    for (size_t i = 1; i <= bands.size(); ++i)
    {
        const auto& fallback = defaults[i];
        const auto values = bands[i - 1].value_or (Band{fallback.frequencyHz, fallback.gainDb, fallback.q});
        // Only these three members are assigned; the rest of the band stays as the base left it.
        state.eq[i].frequencyHz = values.frequencyHz;
        state.eq[i].gainDb = values.gainDb;
        state.eq[i].q = values.q;
    }

    // Comes after the loop, which would otherwise overwrite it. For "House - Club" the loop writes
    // set B's band 1 as 70 Hz, 0.6 dB, Q 0.8, and this line then moves only the frequency to 85
    // Hz. The test on band comes first because member is null when there is no exception.
    if (const auto& but = loudness.but; but.band >= 0)
        state.eq[static_cast<size_t> (but.band)].*but.member = but.value;
}

// Layers a preset in a fixed order: the base, the row's stereo and tone values, the equaliser, the
// loudness target and, for genres, the guard. Each layer may overwrite the one before it, so
// moving a step changes the result.
ParameterState buildPreset (const PresetRow& row)
{
    ParameterState state;
    // Kept for the whole function because it is needed at both ends: here to choose the starting
    // state and at the end to decide on the guard.
    const auto genre = genreOf (row.base);
    if (genre.has_value())
        state.applyGenrePreset (*genre);
    else if (row.base == Base::HumanizeFix)
        state.applyQuickFixHumanize();
    else if (row.base == Base::StereoFix)
        state.applyQuickFixStereo();

    // From here the row overrides the base field by field. A 0 in the table is a real value that
    // is written, not a sign to keep what the base had.
    state.monoLow = row.stereo.monoLow;
    state.monoHigh = row.stereo.monoHigh;
    state.width = row.stereo.width;
    state.punch = row.stereo.punch;
    state.deChirp = row.stereo.deChirp;
    state.deEsser = row.stereo.deEsser;
    state.lowCut = row.stereo.lowCut;

    state.bass = row.tone.bass;
    state.mud = row.tone.mud;
    state.mid = row.tone.mid;
    state.treble = row.tone.treble;
    state.warmth = row.tone.warmth;
    state.analogLife = row.tone.analogLife;
    state.warmExciter = row.tone.warmExciter;
    state.airExciter = row.tone.airExciter;
    state.tapeHiss = row.tone.tapeHiss;
    state.masterVolDb = row.tone.masterVolDb;
    state.finalCharacter = static_cast<FinalCharacter> (row.tone.finalCharacter);

    writeEq (state, row.loudness);
    // Both values are plain assignments, so the target stays the row's own figure whatever
    // loudnessPreset is.
    state.loudnessPreset = row.loudness.loudnessPreset;
    state.targetLufs = row.loudness.targetLufs;

    // Last, so that it sees the row's final level, width, punch and target. The other bases leave
    // here with the ceiling, true-peak and normalising fields that their starting state gave them.
    if (genre.has_value())
        applyLoudnessGuard (state);
    return state;
}

} // namespace

// Builds the whole list anew on each call, in table order, so inserting or moving a row shifts the
// position of the presets after it.
std::vector<BuiltInPresets::Preset> BuiltInPresets::build()
{
    std::vector<Preset> presets;
    presets.reserve (std::size (kBuiltInTable));
    for (const auto& row : kBuiltInTable)
    {
        // The CharPointer_UTF8 wrapper states the encoding. The juce::String constructor for a
        // bare char pointer expects plain ASCII, so a non-ASCII character in a row would not come
        // through correctly without it.
        juce::String description (juce::CharPointer_UTF8 (row.description));
        if (genreOf (row.base).has_value())
            description += kDeliveryIntentSentence;
        // The members are given by position: name, description, settings. The name is passed on
        // unchanged, while a genre's description already has its extra sentence at this point.
        presets.push_back ({juce::String (juce::CharPointer_UTF8 (row.name)), description, buildPreset (row)});
    }
    return presets;
}
} // namespace lathewise
