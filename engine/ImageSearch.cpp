#include "screen/MainComponent.h"
#include "engine/FirmwareImage.h"

void MainComponent::findFirmwareImage()
{
    const auto chosen = chooseFirmwareImage (listFirmwareImages (imageFolder));

    if (chosen == juce::File() || GetFileAttributesW (chosen.getFullPathName().toWideCharPointer()) == INVALID_FILE_ATTRIBUTES)
    {
        session.imageStatus = 0;
        setUpdateState (ImageMissing);
        return;
    }

    const auto result = loadFirmwareImage (chosen, session.imageStamp, session.imageVersionText, session.checkedImage);

    for (auto& section : session.sections)
        section.status = result;

    if (result == ImageMissing)
    {
        // The file was there a moment ago: something removed it between the search and the load.
        setUpdateState (ProtocolError);
        return;
    }

    if (isImageResult (result))
    {
        setUpdateState (result);
        return;
    }

    for (int index = 0; index < firmwareSectionCount; ++index)
    {
        session.sections[index] = makeFirmwareSection (index);
        session.sections[index].status = result;
    }

    session.imageStatus = ImageReady;
}
