#include "Polyphase2x.h"

#include "Polyphase4x.h"

namespace lathewise
{
Polyphase2x::PhaseTable Polyphase2x::designPhases()
{
    return Polyphase4x::designBranches<kNumPhases, kTapsPerPhase>();
}
} // namespace lathewise
