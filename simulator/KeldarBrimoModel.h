#pragma once

#include "simulator/DeviceModel.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

//==============================================================================
// The KELDAR BRIMO's side of the update protocol: a strict peer that answers every command as the
// device would, keeps the flash it is given, and notes every report that breaks the protocol, so
// that a test can tell the program spoke exactly right and not merely well enough to be answered.
//
// Reports the device cannot make sense of (an unknown target or command code) go unanswered. A
// known command that breaks its layout or comes out of turn is not acted on and is answered 0x81
// with error number 5. A block checksum that cannot be confirmed (wrong sum, block short of its
// length, no block) is answered 0x81 with error number 2 and the block is dropped.
//
// Faults are set per command code and occurrence. A faulted command is still acted on as usual:
// only its answer changes, as when a reply is lost or spoiled on the way back.
//
// One device's worth of state: every device the library lists shares it.
class KeldarBrimoModel final : public DeviceModel
{
public:
    // The same numbers as the SIM_FAULT_ constants of the control interface.
    enum class FaultKind
    {
        noReply = 1,
        error,          // 0x81 with the fault's value as error number
        otherTarget,    // byte 0 becomes the fault's value, or a target other than the command's for 0
        code,           // byte 1 becomes the fault's value
        remove,         // the device is unplugged at this command
        repeat,         // the answer is sent twice; the copy's message trails by the value in ms
        writeFails,     // the write fails and the device never sees the report
        removeAfter,    // answered, then unplugged the fault's value in ms later
        loseBlock,      // a checksum that matches is acknowledged, but its block never reaches flash
        late            // the answer comes the fault's value in ms later than the latency says
    };

    // The kinds whose value is a delay in ms (up to maxLatencyMs); every other value is a byte.
    static constexpr bool takesDelay (FaultKind kind) noexcept   { return kind == FaultKind::removeAfter || kind == FaultKind::late; }

    static constexpr int flashSize = 0x200000;
    static constexpr int maxBlockLength = 0x20000;
    static constexpr int chunkLength = 62;
    static constexpr int maxViolationTexts = 16;
    static constexpr int maxLatencyMs = 600000;

    KeldarBrimoModel();

    //==============================================================================
    DeviceResponse reportWritten (int deviceNumber, const HidReport& report, int length) override;
    bool applySetting (const std::string& keyword, const std::vector<std::string>& words, const std::string& rest) override;
    void reset() override;
    void libraryFinalised() override;

    //==============================================================================
    // Scene. `versionBytes` may be null to change only the stamp.
    void setVersion (const unsigned char* versionBytes, std::uint32_t stamp);
    void setReplyLatency (int milliseconds);
    void setBusyPolls (int blockBusyReplies, int completionNotYetReplies);

    // `occurrence` counts the commands of that code from 1; 0 means every one. A later fault for
    // the same code and occurrence replaces the earlier one; one for a single occurrence beats one
    // for every occurrence. False (nothing set) for a code outside 0..255, a negative occurrence
    // or an unknown kind.
    bool setFault (int commandCode, int occurrence, int kind, int value);
    void clearFaults();

    //==============================================================================
    // Records.
    int getCommandCount (int commandCode) const;
    int getViolationCount() const                  { return violationCount; }
    std::optional<std::string> getViolation (int index) const;
    int readFlash (int address, unsigned char* out, int length) const;
    int getBlocksWritten() const                   { return blocksWritten; }
    int getFinishCount() const                     { return finishCount; }

private:
    //==============================================================================
    using Report = std::array<std::uint8_t, HidReport::size>;

    struct Section
    {
        std::uint8_t target;
        std::uint32_t start, end;   // end is one past the last byte
    };

    // The block between CmdBeginBlock and CmdChecksum.
    struct OpenBlock
    {
        std::uint8_t target = 0;
        std::uint32_t address = 0, length = 0;
        std::vector<std::uint8_t> data;
        int announcedLast = 0;      // the length CmdLastLength gave for the coming chunk, 0 for none
    };

    // A block written to flash whose status the program has not yet been told as done.
    struct WrittenBlock
    {
        std::uint8_t target = 0;
        int busyRepliesLeft = 0;
        std::uint8_t nextBusyCode = 0;
    };

    struct Fault
    {
        int commandCode, occurrence;
        FaultKind kind;
        int value;
    };

    static const Section* findSection (std::uint8_t target);
    static bool isKnownTarget (std::uint8_t target);
    static bool isZeroFrom (const Report& command, int first);

    std::optional<Report> answer (const Report& command, int length);
    std::optional<Report> beginBlock (const Report& command);
    std::optional<Report> takeData (const Report& command);
    std::optional<Report> announceLastLength (const Report& command);
    std::optional<Report> checkBlock (const Report& command);
    std::optional<Report> reportBlockStatus (const Report& command);
    std::optional<Report> reportCompletion (const Report& command);

    // True when the condition holds; otherwise the problem is noted as a violation.
    bool expect (bool condition, const Report& command, const std::string& problem);
    const Fault* findFault (int commandCode, int occurrence) const;
    void dumpFlash() const;

    //==============================================================================
    std::vector<std::uint8_t> flash;
    bool losesBlock = false;    // set for the one checksum that a loseBlock fault names
    std::array<std::uint8_t, 4> versionBytes {};
    std::uint32_t stamp = 0;
    int latencyMs = 0, blockBusyReplies = 0, completionNotYetReplies = 0;
    std::vector<Fault> faults;
    std::string flashDumpPath;

    bool prepared = false;
    std::optional<OpenBlock> openBlock;
    std::optional<WrittenBlock> writtenBlock;
    int completionNotYetLeft = 0;

    std::array<int, 256> commandCounts {};
    std::array<int, 256> offeredCounts {};      // failed writes included: what faults count
    int commandsReceived = 0, violationCount = 0, blocksWritten = 0, finishCount = 0;
    std::vector<std::string> violationTexts;

    KeldarBrimoModel (const KeldarBrimoModel&) = delete;
    KeldarBrimoModel& operator= (const KeldarBrimoModel&) = delete;
};
