/*
 * Keeps two lists of whole settings and moves one entry between them per step, storing the
 * caller's current settings on the opposite side. Only push adds to the total, so the limit is
 * enforced there alone.
 */
#include "UndoStack.h"

namespace lathewise
{
void UndoStack::push (const ParameterState& state)
{
    undoList.push_back (state);
    if (undoList.size() > kMaxEntries)
        undoList.pop_front();
    redoList.clear();
}

ParameterState UndoStack::undo (const ParameterState& current)
{
    if (undoList.empty())
        return current;

    redoList.push_back (current);
    auto previous = undoList.back();
    undoList.pop_back();
    return previous;
}

ParameterState UndoStack::redo (const ParameterState& current)
{
    if (redoList.empty())
        return current;

    undoList.push_back (current);
    auto next = redoList.back();
    redoList.pop_back();
    return next;
}

void UndoStack::clear()
{
    undoList.clear();
    redoList.clear();
}
} // namespace lathewise
