#include "engine/UpdateStateChange.h"
#include "screen/MainComponent.h"

bool storeUpdateState (std::atomic<int>& state, int newState) noexcept
{
    auto current = state.load();

    while (current != DeviceRemoved)
        if (state.compare_exchange_weak (current, newState))
            return true;

    return false;
}

void MainComponent::setUpdateState (int newState)
{
    storeUpdateState (updateState, newState);
}
