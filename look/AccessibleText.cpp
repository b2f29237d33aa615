/*
 * Keeps the text as the component's title, through a setter that other components can use too.
 */
#include "look/AccessibleText.h"

AccessibleText::AccessibleText()
{
    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (false);
}

AccessibleText::~AccessibleText() = default;

void AccessibleText::setText (const juce::String& newText)
{
    setAccessibleTitle (*this, newText);
}

std::unique_ptr<juce::AccessibilityHandler> AccessibleText::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::staticText);
}

//==============================================================================
void setAccessibleTitle (juce::Component& component, const juce::String& newTitle)
{
    // An unchanged title returns here, so repeated calls announce nothing.
    if (newTitle == component.getTitle())
        return;

    component.setTitle (newTitle);

    // The title is already stored, so a listener reading it back gets the new one. There is no
    // handler while the component has no window.
    if (auto* handler = component.getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::titleChanged);
}
