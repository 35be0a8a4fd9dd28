#include "Polyphase4x.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lathewise
{
double Polyphase4x::besselI0 (double x)
{
    double sum = 1.0;
    double term = 1.0;
    for (int i = 2; i <= 60; i += 2)
    {
        const double ratio = x / static_cast<double> (i);
        term *= ratio * ratio;
        sum += term;
        if (term < sum * 1e-18)
            break;
    }
    return sum;
}

Polyphase4x::PhaseTable Polyphase4x::designPhases()
{
    return Polyphase4x::designBranches<kNumPhases, kTapsPerPhase>();
}
} // namespace lathewise
