#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    A piece of text that the parent paints, given to screen readers as one static-text element
    whose title is the text. It draws nothing and lets the mouse through to the parent, so the
    screen looks and reacts as it would without it.
*/
class AccessibleText final : public juce::Component
{
public:
    AccessibleText();
    ~AccessibleText() override;

    /** Sets the text read out; listening screen readers are told when it changed. */
    void setText (const juce::String& newText);
    juce::String getText() const     { return getTitle(); }

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AccessibleText)
};

/** Gives a component the title screen readers call it by, and tells those listening when it
    changed. The title is only read out; nothing draws it.
*/
void setAccessibleTitle (juce::Component& component, const juce::String& newTitle);
