#pragma once

namespace lathewise
{
/** The mode of the final character stage. */
enum class FinalCharacter : int
{
    CleanSafe = 0,
    AnalogConsole = 1,
    WarmTube = 2,
    MagneticTape = 3,
    SoftClip = 4
};
} // namespace lathewise
