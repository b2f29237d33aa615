#pragma once

#include "simulator/DeviceModel.h"

#include <cstddef>
#include <vector>

//==============================================================================
// A device that says only what it is told, for feeding the program arbitrary replies: every
// report written to it, whatever it holds, is answered at once by the next 64 bytes of a script
// (a shorter tail of the script becomes a shorter report). Once the script is used up, each
// report is refused for its own target (0x81 with error number 5), which the program takes as a
// protocol error in every step. It is never silent: a missing answer would cost the program its
// whole reply time-out.
class ReplyScriptModel final : public DeviceModel
{
public:
    static constexpr unsigned char refusalCode = 0x81;
    static constexpr unsigned char refusalErrorNumber = 5;

    ReplyScriptModel() = default;

    // Replaces the script (copied) and starts from its first reply.
    void setScript (const unsigned char* bytes, int length);

    // Replies of the script not yet given.
    int getRepliesLeft() const;

    //==============================================================================
    DeviceResponse reportWritten (int deviceNumber, const HidReport& report, int length) override;
    bool applySetting (const std::string&, const std::vector<std::string>&, const std::string&) override    { return false; }
    void reset() override;
    void libraryFinalised() override {}

private:
    std::vector<unsigned char> script;
    size_t position = 0;

    ReplyScriptModel (const ReplyScriptModel&) = delete;
    ReplyScriptModel& operator= (const ReplyScriptModel&) = delete;
};
