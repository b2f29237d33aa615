/*
 * Builds 64-byte reports, writes them to the simulated device and reads back what it answers, for
 * tests that check the protocol byte by byte. A report starts in command() and passes by value
 * through the with... functions, which fill in its parameters. exchange() writes it and hands over
 * to readReply(), and sendBlock() strings such exchanges together into a block transfer. The
 * device behind HID_Write and HID_Input is the shared state, so the order of calls matters.
 */
#include "tests/simulator/DeviceExchange.h"

#include "device/HidLibrary.h"
#include "simulator/SimulatorControl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace device_exchange
{
    namespace
    {
        void putLittleEndian (unsigned char* dest, std::uint32_t value)
        {
            // The lowest byte goes first: 0x1D0000 becomes 00 00 1D 00.
            for (int i = 0; i < 4; ++i)
                dest[i] = (unsigned char) (value >> (8 * i));
        }
    }

    Report command (std::uint8_t target, std::uint8_t code)
    {
        Report report {};
        report[0] = target;
        report[1] = code;
        return report;
    }

    Report withRegion (Report report, std::uint32_t address, std::uint32_t length)
    {
        putLittleEndian (report.data() + 2, address);
        report[6] = 0xFF;
        putLittleEndian (report.data() + 7, length);
        return report;
    }

    Report withValue (Report report, std::uint32_t value)
    {
        putLittleEndian (report.data() + 2, value);
        return report;
    }

    Report withData (Report report, const std::uint8_t* bytes, int count)
    {
        std::memcpy (report.data() + 2, bytes, (size_t) count);
        return report;
    }

    std::uint32_t byteSum (const std::vector<std::uint8_t>& bytes)
    {
        // Even a longest block of 0x20000 bytes, all 0xFF, adds up to 33423360, so the sum does
        // not wrap.
        std::uint32_t sum = 0;

        for (const auto b : bytes)
            sum += b;

        return sum;
    }

    std::vector<std::uint8_t> pseudoRandomBytes (int count, std::uint32_t seed)
    {
        std::vector<std::uint8_t> bytes ((size_t) count);
        auto state = seed * 2654435761u + 1;

        for (auto& b : bytes)
        {
            state = state * 1664525u + 1013904223u;
            // The top byte is taken because the low bits of such a generator repeat after short
            // periods.
            b = (std::uint8_t) (state >> 24);
        }

        return bytes;
    }

    //==============================================================================
    std::optional<Report> exchange (const Report& report, int length)
    {
        EXPECT_NE (HID_Write (deviceNumber, report.data(), length), 0) << "the device is not there";
        return readReply();
    }

    std::optional<Report> readReply()
    {
        Report reply {};
        // Goes in as the room in the buffer and comes back as the bytes received; 0 means no
        // reply.
        int length = 64;
        HID_Input (deviceNumber, reply.data(), &length);

        if (length == 0)
            return {};

        EXPECT_EQ (length, 64) << "a reply is a whole report";
        return reply;
    }

    int replyCode (const std::optional<Report>& reply)
    {
        return reply.has_value() ? (int) (*reply)[1] : -1;
    }

    std::optional<Report> sendBlock (std::uint8_t target, std::uint32_t address, const std::vector<std::uint8_t>& bytes,
                                     std::uint32_t sum, int* rejected)
    {
        const auto count = (int) bytes.size();
        int notOk = 0;

        const auto send = [&notOk] (const Report& report)
        {
            if (replyCode (exchange (report)) != replyOk)
                ++notOk;
        };

        send (withRegion (command (target, cmdBeginBlock), address, (std::uint32_t) count));

        for (int offset = 0; offset < count; offset += 62)
        {
            const auto chunk = std::min (62, count - offset);

            // True for the last chunk only. With 200 bytes, 14 is announced at offset 186; with
            // 124, a full 62 is announced at offset 62.
            if (count - offset <= 62)
                send (withValue (command (target, cmdLastLength), (std::uint32_t) chunk));

            send (withData (command (target, cmdData), bytes.data() + offset, chunk));
        }

        if (rejected != nullptr)
            *rejected = notOk;

        return exchange (withValue (command (target, cmdChecksum), sum));
    }

    std::vector<std::string> violationTexts()
    {
        std::vector<std::string> texts;
        char text[256];

        // A negative result marks the first index without a description and ends the loop.
        for (int i = 0; SIM_GetViolation (i, text, (int) sizeof (text)) >= 0; ++i)
            texts.emplace_back (text);

        return texts;
    }
}
