#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Talking to the simulated device the way the program does, through HID_Write and HID_Input, with
// reports built here byte by byte rather than by the program's own encoder: a fault shared by
// both would otherwise go unseen.
namespace device_exchange
{
    using Report = std::array<unsigned char, 64>;

    constexpr int deviceNumber = 1;

    enum : std::uint8_t
    {
        targetDevice = 0xF0, targetSection0 = 0xF1, targetSection1 = 0xF2, targetSection2 = 0xF7,

        cmdStatus = 0x00, cmdVersion = 0x01, cmdBeginBlock = 0x02, cmdData = 0x03, cmdChecksum = 0x04,
        cmdBlockStatus = 0x05, cmdFinish = 0x06, cmdLastLength = 0x07, cmdPrepare = 0x08, cmdLeave = 0x09,
        cmdCompletion = 0x0A,

        replyOk = 0x80, replyError = 0x81, replyVersion = 0x82, replyBusy1 = 0x83, replyBusy2 = 0x84,
        replyBlockDone = 0x85
    };

    //==============================================================================
    // A command with every byte but the target and the code 0.
    Report command (std::uint8_t target, std::uint8_t code);

    // Address and length little-endian at 2..5 and 7..10, 0xFF at 6 (Prepare, BeginBlock).
    Report withRegion (Report report, std::uint32_t address, std::uint32_t length);

    // One parameter little-endian at 2..5 (Checksum).
    Report withValue (Report report, std::uint32_t value);

    // Data bytes from byte 2 on (at most 62).
    Report withData (Report report, const std::uint8_t* bytes, int count);

    std::uint32_t byteSum (const std::vector<std::uint8_t>& bytes);

    // Bytes that look like firmware and differ from block to block.
    std::vector<std::uint8_t> pseudoRandomBytes (int count, std::uint32_t seed);

    //==============================================================================
    // Writes a 64-byte report (or `length` of it) to the device and reads the reply that is there
    // at once, as it is with no latency. Nothing when none came.
    std::optional<Report> exchange (const Report& report, int length = 64);

    // The reply readable now, if any.
    std::optional<Report> readReply();

    // Byte 1 of the reply, or -1 for none.
    int replyCode (const std::optional<Report>& reply);

    // Begins the block, sends its chunks as the program must (the last one announced by its length,
    // however long) and then `sum` as its checksum; returns the checksum's reply. Every reply
    // before it that is not 0x80 is counted in *rejected.
    std::optional<Report> sendBlock (std::uint8_t target, std::uint32_t address, const std::vector<std::uint8_t>& bytes,
                                     std::uint32_t sum, int* rejected);

    // The described violations, in order.
    std::vector<std::string> violationTexts();
}
