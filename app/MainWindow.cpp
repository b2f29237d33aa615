#include "app/MainWindow.h"
#include "look/ScreenColours.h"
#include "screen/MainComponent.h"

MainWindow::MainWindow()
    : juce::DocumentWindow ("KELDAR BRIMO update program", ScreenColours::face, 0, true)
{
    auto mainComponent = std::make_unique<MainComponent>();
    mainComponent->setSize (454, 126);
    setContentOwned (mainComponent.release(), true);
    setResizable (false, false);

    const auto* content = getContentComponent();
    const auto titleHeight = getTitleBarHeight();
    centreWithSize (content->getWidth() + 2, content->getHeight() + titleHeight + 2);

    setAlwaysOnTop (true);
    setUsingNativeTitleBar (true);
    setVisible (true);
}

MainWindow::~MainWindow()
{
    // Whatever route ends the program (the system's own quit request included), the update worker
    // is woken and stopped before the component and the buffers it uses go away.
    stopWorker();
}

bool MainWindow::isTransferUnderWay()
{
    auto* mainComponent = dynamic_cast<MainComponent*> (getContentComponent());
    return mainComponent != nullptr && mainComponent->isTransferUnderWay();
}

void MainWindow::stopWorker()
{
    if (auto* mainComponent = dynamic_cast<MainComponent*> (getContentComponent()))
        mainComponent->stopWorker();
}
