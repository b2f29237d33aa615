#pragma once

// Where each exchange of a full update spends its time, read off the simulated device's own clock
// (SIM_GetWriteTiming): for every command from the Prepare on, the time from the moment the
// reply before it was announced to the program (its input message posted) to the moment the
// command reached the device. Shared by the update benchmark and by the plain Win32 peer, so both
// are judged by the same rules; it uses nothing of JUCE.
//
// A command that starts a worker pass follows one of the waits the worker must make (1 ms between
// passes, 100 ms before each block-status poll): its gap holds that wait and is kept apart from
// the others. Such commands are found by their codes alone: BeginBlock, Checksum, BlockStatus and
// Completion each open a pass, and so does the first Data after a BeginBlock; the first Completion
// comes two passes after the last BlockStatus (the pass between finds no section left).

#include <cstdint>
#include <string>
#include <vector>

namespace ExchangeLatency
{
    // One command of the update and the reply before it, in microseconds.
    struct Gap
    {
        int index = 0;                  // among the reports written since SIM_Reset
        int command = 0;                // byte 1 of the command
        double sincePosted = -1.0;      // reply's message posted -> command written
        double sinceReadable = -1.0;    // reply readable -> command written
        double sinceTaken = -1.0;       // reply read by the program -> command written
        double sincePreviousWrite = -1.0;   // the whole exchange: previous command -> this one
        double mandatedWaitMs = 0.0;    // the wait the worker makes before this command; 0 for none
    };

    struct Summary
    {
        double median = 0.0, p99 = 0.0, max = 0.0, mean = 0.0;
        int count = 0;
    };

    // The commands of one full update in the simulator's record, from the first Prepare to the
    // Finish, and what they add up to.
    struct Update
    {
        std::string failure;            // empty when a whole update (Prepare to Finish) was found
        std::vector<Gap> gaps;          // every command after the Prepare, the Finish included
        double prepareToFinishMs = 0.0; // on the simulator's clock
        std::uint64_t digest = 0;       // of every report written, from the first to the Finish
        int reportsWritten = 0;         // the same reports' count
    };

    // Reads the simulator's record of the reports written since SIM_Reset.
    Update readUpdate();

    // The gaps of the commands that follow no mandated wait (or only those that do), pooled over
    // any number of updates; `value` picks the figure.
    enum class Kind { unmandated, mandated };
    enum class Figure { sincePosted, sinceReadable, postedToTaken, takenToWritten, beyondMandatedWait,
                        writtenToPosted };

    std::vector<double> collect (const std::vector<Update>& updates, Kind kind, Figure figure);
    Summary summarise (std::vector<double> values);

    // The largest gap that follows no mandated wait, over the updates; its command code and the
    // update it was in, for the report.
    struct Largest
    {
        double microseconds = 0.0;
        int command = -1, update = -1, index = -1;
    };

    Largest largestUnmandated (const std::vector<Update>& updates);

    // Gaps that follow no mandated wait and last longer than the limit.
    int countUnmandatedOver (const std::vector<Update>& updates, double microseconds);

    // Lines "exchange<TAB>name<TAB>value" (and, with `who`, one readable summary line) for the
    // benchmark script to gather; the same names from the updater and the peer.
    std::string describe (const std::vector<Update>& updates, const std::string& who);

    std::string commandName (int command);
    std::string hexDigest (std::uint64_t digest);
}
