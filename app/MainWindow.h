#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
// The one top-level window: always on top, a native title bar without buttons, not resizable,
// its whole content the main component.
class MainWindow final : public juce::DocumentWindow
{
public:
    MainWindow();
    ~MainWindow() override;

    // What the application asks of its content when a quit comes (screen/ has the details).
    bool isTransferUnderWay();
    void stopWorker();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
};
