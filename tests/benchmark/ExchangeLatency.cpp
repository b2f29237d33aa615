#include "tests/benchmark/ExchangeLatency.h"
#include "simulator/SimulatorControl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace ExchangeLatency
{
    namespace
    {
        // The command codes as the device reads them; this file keeps its own copy, as an outside
        // observer of the bytes would.
        constexpr int beginBlock = 0x02, data = 0x03, checksum = 0x04, blockStatus = 0x05, finish = 0x06,
                      prepare = 0x08, completion = 0x0A;

        constexpr double passWaitMs = 1.0;
        constexpr double blockPollWaitMs = 100.0;

        double mandatedWaitBefore (int command, int previousCommand)
        {
            switch (command)
            {
                case blockStatus:   return blockPollWaitMs;
                case beginBlock:
                case checksum:
                case prepare:       return passWaitMs;

                // The first poll follows the pass that finds no section left, which sends nothing.
                case completion:    return previousCommand == blockStatus ? 2.0 * passWaitMs : passWaitMs;

                case data:          return previousCommand == beginBlock ? passWaitMs : 0.0;
                default:            return 0.0;
            }
        }

        std::uint64_t addToDigest (std::uint64_t digest, const unsigned char* bytes, int length)
        {
            // FNV-1a, 64 bits.
            for (int i = 0; i < length; ++i)
            {
                digest ^= bytes[i];
                digest *= 0x100000001b3ull;
            }

            return digest;
        }

        std::string fixed (double value, int decimals)
        {
            char text[64];
            std::snprintf (text, sizeof (text), "%.*f", decimals, value);
            return text;
        }
    }

    //==============================================================================
    Update readUpdate()
    {
        Update update;
        update.digest = 0xcbf29ce484222325ull;

        const auto count = SIM_WrittenCount();
        int prepareIndex = -1, finishIndex = -1, previousCommand = -1;
        double prepareAt = 0.0, previousAt = 0.0;

        for (int i = 0; i < count && finishIndex < 0; ++i)
        {
            unsigned char bytes[64] = {};
            int deviceNumber = 0;
            const auto length = SIM_GetWritten (i, bytes, &deviceNumber);

            Gap gap;
            double writtenAt = 0.0;
            SIM_GetWriteTiming (i, &writtenAt, &gap.sinceReadable, &gap.sincePosted, &gap.sinceTaken);
            gap.index = i;
            gap.command = bytes[1];
            gap.sincePreviousWrite = i > 0 ? writtenAt - previousAt : -1.0;
            previousAt = writtenAt;

            update.digest = addToDigest (update.digest, bytes, std::clamp (length, 0, 64));
            ++update.reportsWritten;

            if (prepareIndex < 0 && gap.command == prepare)
            {
                prepareIndex = i;
                prepareAt = writtenAt;
            }
            else if (prepareIndex >= 0)
            {
                gap.mandatedWaitMs = mandatedWaitBefore (gap.command, previousCommand);
                update.gaps.push_back (gap);

                if (gap.command == finish)
                {
                    finishIndex = i;
                    update.prepareToFinishMs = (writtenAt - prepareAt) / 1000.0;
                }
            }

            previousCommand = gap.command;
        }

        if (prepareIndex < 0)
            update.failure = "no Prepare command written";
        else if (finishIndex < 0)
            update.failure = "no Finish command after the Prepare";
        else if (std::any_of (update.gaps.begin(), update.gaps.end(), [] (const Gap& g) { return g.sincePosted < 0.0; }))
            update.failure = "a command was written with no reply posted before it";

        return update;
    }

    //==============================================================================
    std::vector<double> collect (const std::vector<Update>& updates, Kind kind, Figure figure)
    {
        std::vector<double> values;

        for (const auto& update : updates)
        {
            for (const auto& gap : update.gaps)
            {
                if ((gap.mandatedWaitMs > 0.0) != (kind == Kind::mandated) || gap.sincePosted < 0.0)
                    continue;

                switch (figure)
                {
                    case Figure::sincePosted:         values.push_back (gap.sincePosted); break;
                    case Figure::sinceReadable:       values.push_back (gap.sinceReadable); break;
                    case Figure::postedToTaken:       values.push_back (gap.sincePosted - gap.sinceTaken); break;
                    case Figure::takenToWritten:      values.push_back (gap.sinceTaken); break;
                    case Figure::beyondMandatedWait:  values.push_back (gap.sincePosted - gap.mandatedWaitMs * 1000.0); break;
                    case Figure::writtenToPosted:     values.push_back (gap.sincePreviousWrite - gap.sincePosted); break;
                }
            }
        }

        return values;
    }

    Summary summarise (std::vector<double> values)
    {
        Summary summary;
        summary.count = (int) values.size();

        if (values.empty())
            return summary;

        std::sort (values.begin(), values.end());
        const auto at = [&values] (double fraction)
        {
            const auto rank = (size_t) std::ceil (fraction * (double) values.size());
            return values[std::min (values.size() - 1, rank > 0 ? rank - 1 : 0)];
        };

        double sum = 0.0;

        for (const auto value : values)
            sum += value;

        summary.mean = sum / (double) values.size();
        summary.median = at (0.5);
        summary.p99 = at (0.99);
        summary.max = values.back();
        return summary;
    }

    Largest largestUnmandated (const std::vector<Update>& updates)
    {
        Largest largest;

        for (size_t u = 0; u < updates.size(); ++u)
        {
            for (const auto& gap : updates[u].gaps)
            {
                if (gap.mandatedWaitMs > 0.0 || gap.sincePosted < largest.microseconds)
                    continue;

                largest.microseconds = gap.sincePosted;
                largest.command = gap.command;
                largest.update = (int) u;
                largest.index = gap.index;
            }
        }

        return largest;
    }

    int countUnmandatedOver (const std::vector<Update>& updates, double microseconds)
    {
        int count = 0;

        for (const auto& update : updates)
            for (const auto& gap : update.gaps)
                if (gap.mandatedWaitMs <= 0.0 && gap.sincePosted > microseconds)
                    ++count;

        return count;
    }

    //==============================================================================
    std::string describe (const std::vector<Update>& updates, const std::string& who)
    {
        std::ostringstream out;
        const auto line = [&out] (const std::string& name, const std::string& value)
        {
            out << "exchange\t" << name << "\t" << value << "\n";
        };

        const auto gaps = summarise (collect (updates, Kind::unmandated, Figure::sincePosted));
        const auto fromReadable = summarise (collect (updates, Kind::unmandated, Figure::sinceReadable));
        const auto hop = summarise (collect (updates, Kind::unmandated, Figure::postedToTaken));
        const auto handOver = summarise (collect (updates, Kind::unmandated, Figure::takenToWritten));
        const auto deviceSide = summarise (collect (updates, Kind::unmandated, Figure::writtenToPosted));
        const auto mandated = summarise (collect (updates, Kind::mandated, Figure::sincePosted));
        const auto beyondWait = summarise (collect (updates, Kind::mandated, Figure::beyondMandatedWait));
        const auto largest = largestUnmandated (updates);

        std::vector<double> times;

        for (const auto& update : updates)
            times.push_back (update.prepareToFinishMs);

        const auto prepareToFinish = summarise (times);

        line ("updates", std::to_string (updates.size()));
        line ("gaps without a mandated wait", std::to_string (gaps.count));
        line ("gap median us", fixed (gaps.median, 1));
        line ("gap p99 us", fixed (gaps.p99, 1));
        line ("gap max us", fixed (gaps.max, 1));
        line ("gap mean us", fixed (gaps.mean, 1));
        line ("gap from readable, median us", fixed (fromReadable.median, 1));
        line ("posted to taken, median us", fixed (hop.median, 1));
        line ("posted to taken, p99 us", fixed (hop.p99, 1));
        line ("taken to next command, median us", fixed (handOver.median, 1));
        line ("taken to next command, p99 us", fixed (handOver.p99, 1));
        line ("command to its reply posted (device side), median us", fixed (deviceSide.median, 1));
        line ("command to its reply posted (device side), mean us", fixed (deviceSide.mean, 1));
        line ("gaps over 5 ms without a mandated wait", std::to_string (countUnmandatedOver (updates, 5000.0)));
        line ("largest gap without a mandated wait us", fixed (largest.microseconds, 1));
        line ("largest gap without a mandated wait, command", commandName (largest.command));
        line ("gaps after a mandated wait", std::to_string (mandated.count));
        line ("after a mandated wait, beyond the wait, median us", fixed (beyondWait.median, 1));
        line ("after a mandated wait, beyond the wait, max us", fixed (beyondWait.max, 1));
        line ("prepare to finish median ms", fixed (prepareToFinish.median, 1));
        line ("prepare to finish min ms", fixed (times.empty() ? 0.0 : *std::min_element (times.begin(), times.end()), 1));
        line ("command digest", updates.empty() ? std::string ("-") : hexDigest (updates.front().digest));
        line ("reports written", updates.empty() ? std::string ("-") : std::to_string (updates.front().reportsWritten));

        // The mandated waits' overshoot by the command that follows them: the first Data of a
        // block also holds the step's own work before its first chunk.
        {
            std::string byCommand;

            for (const auto command : { beginBlock, data, checksum, blockStatus, completion })
            {
                std::vector<double> beyond;

                for (const auto& update : updates)
                    for (const auto& gap : update.gaps)
                        if (gap.mandatedWaitMs > 0.0 && gap.command == command)
                            beyond.push_back (gap.sincePosted - gap.mandatedWaitMs * 1000.0);

                if (! beyond.empty())
                    byCommand += (byCommand.empty() ? "" : ", ") + commandName (command) + " " + fixed (summarise (beyond).median, 0);
            }

            line ("after a mandated wait, beyond the wait, median by command us", byCommand);
        }

        // Where the longest ones went: into the message thread's hop (posted to taken) or the
        // worker's hand-over (taken to the next command).
        std::vector<Gap> longest;

        for (const auto& update : updates)
            for (const auto& gap : update.gaps)
                if (gap.mandatedWaitMs <= 0.0 && gap.sincePosted >= 0.0)
                    longest.push_back (gap);

        const auto shown = std::min<size_t> (5, longest.size());
        std::partial_sort (longest.begin(), longest.begin() + (std::ptrdiff_t) shown, longest.end(),
                           [] (const Gap& a, const Gap& b) { return a.sincePosted > b.sincePosted; });

        for (size_t i = 0; i < shown; ++i)
            line ("longest gap " + std::to_string (i + 1) + ": posted to taken + taken to next command, us",
                  fixed (longest[i].sincePosted - longest[i].sinceTaken, 0) + " + " + fixed (longest[i].sinceTaken, 0));

        if (! who.empty())
            out << who << ": " << updates.size() << " updates, Prepare to Finish " << fixed (prepareToFinish.median, 1)
                << " ms (median), reply posted to next command: median " << fixed (gaps.median, 1) << " us, p99 "
                << fixed (gaps.p99, 1) << " us, max " << fixed (gaps.max, 1) << " us over " << gaps.count
                << " exchanges; largest " << fixed (largest.microseconds, 1) << " us before " << commandName (largest.command)
                << "\n";

        return out.str();
    }

    std::string commandName (int command)
    {
        switch (command)
        {
            case 0x00:          return "Status";
            case 0x01:          return "Version";
            case beginBlock:    return "BeginBlock";
            case data:          return "Data";
            case checksum:      return "Checksum";
            case blockStatus:   return "BlockStatus";
            case finish:        return "Finish";
            case 0x07:          return "LastLength";
            case prepare:       return "Prepare";
            case 0x09:          return "Leave";
            case completion:    return "Completion";
            default:            return command < 0 ? "-" : "0x" + fixed (command, 0);
        }
    }

    std::string hexDigest (std::uint64_t digest)
    {
        char text[20];
        std::snprintf (text, sizeof (text), "%016llx", (unsigned long long) digest);
        return text;
    }
}
