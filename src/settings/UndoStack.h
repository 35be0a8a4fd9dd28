#pragma once

#include "settings/ParameterState.h"

#include <deque>

namespace lathewise
{
/** Undo and redo history of whole settings, for the interactive product that shares this
    settings model (the command-line driver never uses it). Holds at most kMaxEntries states
    between its two lists: a push beyond that forgets the oldest undo step. */
class UndoStack
{
public:
    static constexpr size_t kMaxEntries = 40;

    /** Records the settings about to be left; forgets anything that could be redone. */
    void push (const ParameterState& state);
    /** The settings to show after one undo step, or current itself when there is none. */
    ParameterState undo (const ParameterState& current);
    /** The settings to show after one redo step, or current itself when there is none. */
    ParameterState redo (const ParameterState& current);
    void clear();

    size_t getNumUndoSteps() const { return undoList.size(); }
    size_t getNumRedoSteps() const { return redoList.size(); }

private:
    std::deque<ParameterState> undoList; // oldest first
    std::deque<ParameterState> redoList; // most recently undone last
};
} // namespace lathewise
