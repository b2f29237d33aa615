/*
 * Routes the component's state writes through the shared guard and ignores its result.
 */
#include "engine/UpdateStateChange.h"
#include "screen/MainComponent.h"

void MainComponent::setUpdateState (int newState)
{
    storeUpdateState (updateState, newState);
}
