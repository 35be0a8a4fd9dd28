#include "settings/UndoStack.h"

#include <gtest/gtest.h>

using lathewise::ParameterState;
using lathewise::UndoStack;

namespace
{
// A state told apart by its width; i stays well inside 0..1.
ParameterState state (int i)
{
    ParameterState s;
    s.width = static_cast<float> (i) / 100.0f;
    return s;
}
} // namespace

TEST (UndoStack, EmptyListsReturnTheArgument)
{
    UndoStack stack;
    EXPECT_EQ (stack.undo (state (7)), state (7));
    EXPECT_EQ (stack.redo (state (8)), state (8));

    stack.push (state (1));
    stack.push (state (2));
    stack.undo (state (3));
    stack.clear();
    EXPECT_EQ (stack.undo (state (9)), state (9));
    EXPECT_EQ (stack.redo (state (9)), state (9));
}

TEST (UndoStack, UndoAndRedoWalkTheHistory)
{
    UndoStack stack;
    stack.push (state (1)); // A
    stack.push (state (2)); // B
    stack.push (state (3)); // C
    EXPECT_EQ (stack.undo (state (4)), state (3));
    EXPECT_EQ (stack.redo (state (3)), state (4));

    // Walk back to A and forward again to D.
    EXPECT_EQ (stack.undo (state (4)), state (3));
    EXPECT_EQ (stack.undo (state (3)), state (2));
    EXPECT_EQ (stack.undo (state (2)), state (1));
    EXPECT_EQ (stack.undo (state (1)), state (1)); // nothing left: the argument
    EXPECT_EQ (stack.redo (state (1)), state (2));
    EXPECT_EQ (stack.redo (state (2)), state (3));
    EXPECT_EQ (stack.redo (state (3)), state (4));
    EXPECT_EQ (stack.redo (state (4)), state (4));
}

TEST (UndoStack, PushAfterUndoForgetsRedo)
{
    UndoStack stack;
    stack.push (state (1));
    stack.push (state (2));
    EXPECT_EQ (stack.undo (state (3)), state (2));
    stack.push (state (5));
    EXPECT_EQ (stack.redo (state (6)), state (6));
    EXPECT_EQ (stack.undo (state (6)), state (5));
}

TEST (UndoStack, KeepsFortyStepsAndDropsTheOldest)
{
    UndoStack stack;
    for (int i = 1; i <= 41; ++i)
        stack.push (state (i));
    EXPECT_EQ (stack.getNumUndoSteps(), UndoStack::kMaxEntries);

    const auto current = state (99);
    for (int i = 41; i >= 2; --i)
        EXPECT_EQ (stack.undo (current), state (i)) << "undo returning S" << i;
    EXPECT_EQ (stack.undo (state (50)), state (50)); // S1 was dropped by the 41st push

    // Undo and redo only move entries, so the bound holds across the lists.
    EXPECT_EQ (stack.getNumUndoSteps() + stack.getNumRedoSteps(), UndoStack::kMaxEntries);
    for (int i = 0; i < 45; ++i)
        stack.redo (current);
    EXPECT_EQ (stack.getNumUndoSteps(), UndoStack::kMaxEntries);
    EXPECT_EQ (stack.getNumRedoSteps(), 0u);
}
