#pragma once

#include <atomic>
#include "engine/UpdateState.h"

// The one rule that guards every write of the update state: the value is stored unless the state
// holds DeviceRemoved, in one compare-and-exchange, so that the message thread's DeviceRemoved is
// never lost to a write the worker makes at the same moment. Returns whether the value was stored.
// Here in the header: the engine's steps and the main component both write through it.
inline bool storeUpdateState (std::atomic<int>& state, int newState) noexcept
{
    auto current = state.load();

    while (current != DeviceRemoved)
        if (state.compare_exchange_weak (current, newState))
            return true;

    return false;
}
