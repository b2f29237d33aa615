#pragma once

#include <juce_core/juce_core.h>

#include "engine/ProtocolConstants.h"

//==============================================================================
// The one place that lays out the 64-byte command reports and reads the device's replies, so that
// the byte positions are written down exactly once. Every function works on a caller's buffer of
// Protocol::reportSize bytes.

// Byte 0 of a command that concerns the device as a whole rather than one of its sections.
constexpr juce::uint8 TargetDevice = 0xF0;

enum CommandCode : juce::uint8
{
    CmdStatus      = 0x00,
    CmdVersion     = 0x01,
    CmdBeginBlock  = 0x02,
    CmdData        = 0x03,
    CmdChecksum    = 0x04,
    CmdBlockStatus = 0x05,
    CmdFinish      = 0x06,
    CmdLastLength  = 0x07,
    CmdPrepare     = 0x08,
    CmdLeave       = 0x09,
    CmdCompletion  = 0x0A
};

enum ReplyCode : juce::uint8
{
    ReplyOk        = 0x80,
    ReplyError     = 0x81,  // error number in byte 2
    ReplyVersion   = 0x82,
    ReplyBusy1     = 0x83,
    ReplyBusy2     = 0x84,
    ReplyBlockDone = 0x85
};

//==============================================================================
// Clears the whole report and sets its target (byte 0) and command code (byte 1).
void beginCommand (juce::uint8* report, juce::uint8 target, juce::uint8 code) noexcept;

// One 32-bit parameter, little-endian, at bytes 2 to 5 (CmdChecksum).
void setCommandParameter (juce::uint8* report, juce::uint32 value) noexcept;

// Two 32-bit parameters, little-endian, at bytes 2 to 5 and 7 to 10, with 0xFF between them at
// byte 6 (CmdBeginBlock, CmdPrepare).
void setCommandParameters (juce::uint8* report, juce::uint32 first, juce::uint32 second) noexcept;

// The length of a block's last chunk, 1 to 62, at byte 2 (CmdLastLength).
void setLastChunkLength (juce::uint8* report, int length) noexcept;

// Up to 62 data bytes from byte 2 on (CmdData); the bytes after them are left as they are.
void setChunkData (juce::uint8* report, const juce::uint8* data, int numBytes) noexcept;

//==============================================================================
// Byte 0 of a command or a reply: the target; byte 1: the command or reply code; byte 2 of an
// error reply (ReplyError): the error number.
constexpr juce::uint8 reportTarget (const juce::uint8* report) noexcept      { return report[0]; }
constexpr juce::uint8 reportCode (const juce::uint8* report) noexcept        { return report[1]; }
constexpr juce::uint8 replyErrorNumber (const juce::uint8* reply) noexcept   { return reply[2]; }

// The date stamp of a version reply: bytes 2 to 5, big-endian.
juce::uint32 replyStamp (const juce::uint8* reply) noexcept;

// The version text of a version reply: bytes 7 to 10, each byte's value taken as its code point.
// A device that has never been given a version holds 0xFF in all four: that reads as "0.00".
juce::String replyVersionText (const juce::uint8* reply);

//==============================================================================
// The 32-bit sum of the bytes taken as unsigned values, wrapping; the device checks each block
// against it.
juce::uint32 byteSum (const juce::uint8* data, size_t numBytes) noexcept;
