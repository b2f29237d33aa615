/*
 * Turns a seed into a list of elements and puts such lists into words. Schedule::draw mixes the
 * seed into one juce::Random and passes it from block to block, so what each block draws depends
 * on how many numbers the blocks before it took. Changing a percentage, a range or the order of
 * the blocks therefore gives existing seeds other schedules. Schedule::keeping cuts a list down by
 * position, and describe looks its words up in name tables whose order must match the enums and
 * codes.
 */
#include "tests/campaign/Schedule.h"
#include "engine/CommandReport.h"
#include "engine/ProtocolConstants.h"
#include "simulator/SimulatorControl.h"

#include <algorithm>

namespace
{
    using Element = Schedule::Element;
    using ElementKind = Schedule::Kind;

    constexpr int blocksInUpdate = Schedule::blocksInUpdate;
    constexpr int chunksInUpdate = Schedule::chunksInUpdate;
    // The header writes the chunk size as a plain 62; this ties it to the protocol's constant.
    // 0x140000 / 62 is 21140 with 40 bytes left over, so the last, short chunk makes 21141.
    static_assert (chunksInUpdate == 0x140000 / Protocol::chunkDataSize + 1);

    // Both ends are included: for 1 to 11, nextInt (11) gives 0 to 10 and the result is 1 to 11.
    // high must not be below low, since nextInt needs a positive range.
    int drawBetween (juce::Random& random, int low, int high)   { return low + random.nextInt (high - low + 1); }
    bool chance (juce::Random& random, int percent)          { return random.nextInt (100) < percent; }

    // A command, and which of its occurrences: any the update sends.
    void drawCommand (juce::Random& random, Element& e)
    {
        // The repeats are weights: of 14 entries Data has three and BlockStatus two, so a fault
        // lands on Data in 3 of 14 draws. Adding or moving an entry changes what existing seeds
        // draw.
        static const int codes[] = { CmdStatus, CmdVersion, CmdPrepare, CmdBeginBlock, CmdData, CmdData, CmdData,
                                     CmdLastLength, CmdChecksum, CmdBlockStatus, CmdBlockStatus, CmdCompletion,
                                     CmdFinish, CmdLeave };
        e.a = codes[random.nextInt ((int) std::size (codes))];

        switch (e.a)
        {
            case CmdBeginBlock: case CmdLastLength: case CmdChecksum: case CmdBlockStatus:
                e.b = drawBetween (random, 1, blocksInUpdate);
                break;
            case CmdData:
                // Most Data faults fall in the first 200 chunks; three in ten may fall on any of
                // the 21141.
                e.b = chance (random, 70) ? drawBetween (random, 1, 200) : drawBetween (random, 1, chunksInUpdate);
                break;
            case CmdCompletion:
                e.b = drawBetween (random, 1, 5);
                break;
            default:
                e.b = 1;
                break;
        }
    }

    // A fault of a kind between the two named ones. The switch gives d a range that suits the
    // kind; a kind without a case keeps d at 0, which describe leaves out of its text.
    Element drawFault (juce::Random& random)
    {
        Element e { ElementKind::fault };
        drawCommand (random, e);
        e.c = drawBetween (random, SIM_FAULT_NO_REPLY, SIM_FAULT_REMOVE_AFTER);

        switch (e.c)
        {
            case SIM_FAULT_ERROR:         e.d = drawBetween (random, 0, 6); break;
            case SIM_FAULT_CODE:          e.d = drawBetween (random, 0x80, 0x86); break;
            case SIM_FAULT_REPEAT:        e.d = drawBetween (random, 0, 3); break;
            case SIM_FAULT_REMOVE_AFTER:  e.d = drawBetween (random, 0, 300); break;
            default: break;
        }

        return e;
    }

    // A reply late by about the reply wait: just under it (taken, whatever the latency adds), just
    // over it (no reply, then a stray one), or anything up to most of it.
    Element drawLateReply (juce::Random& random)
    {
        Element e { ElementKind::fault };
        drawCommand (random, e);
        e.c = SIM_FAULT_LATE;

        const auto pick = random.nextInt (10);
        // Four in ten are 10 to 100 ms short of the wait, four in ten 2 to 100 ms over it, and two
        // in ten anywhere from 1 to 4000 ms.
        e.d = pick < 4 ? Protocol::replyTimeoutMs - drawBetween (random, 10, 100)
            : pick < 8 ? Protocol::replyTimeoutMs + drawBetween (random, 2, 100)
                       : drawBetween (random, 1, 4000);
        return e;
    }

    // From a few polls to past the bound: just under it, just over it.
    int drawBusyCount (juce::Random& random, juce::uint32 limitMs, int pollMs)
    {
        // The number of polls that fit in the limit: 2000 ms polled every 10 ms would give 200, so
        // the draws near the bound would be 180 to 198 or 202 to 220. The counts right at the
        // bound are left out, as either outcome could be correct there.
        const auto atBound = (int) limitMs / pollMs;
        const auto pick = random.nextInt (10);

        if (pick < 7)  return drawBetween (random, 1, 8);
        if (pick < 9)  return drawBetween (random, atBound - 20, atBound - 2);
        return drawBetween (random, atBound + 2, atBound + 20);
    }

    // Indexed by the command code, so the order has to follow the codes. describe clamps to 0..10,
    // which must change with the number of names.
    const char* const commandNames[] = { "Status", "Version", "BeginBlock", "Data", "Checksum", "BlockStatus",
                                         "Finish", "LastLength", "Prepare", "Leave", "Completion" };
    // Indexed by the SIM_FAULT_... kind; the empty first entry keeps place 0 filled so that the
    // others line up.
    const char* const faultNames[] = { "", "no reply", "error reply", "reply for another target", "reply code",
                                       "removal at the command", "doubled reply", "failed write", "removal after",
                                       "a lost block", "a late reply" };
    // These three tables follow the order of Screen, Action and ImageChange in the header; a value
    // added there needs its name here and a wider clamp in describe.
    const char* const screenNames[] = { "first screen", "Ready screen", "transfer", "end screen" };
    const char* const actionNames[] = { "OK", "Cancel/Close", "double OK", "double Cancel/Close", "Return held",
                                        "Return hammered", "a close request", "the end of the session",
                                        "a quit signal", "nothing" };
    const char* const imageNames[] = { "removed", "cut short", "replaced", "locked" };
}

Schedule Schedule::draw (juce::int64 seed)
{
    // Neighbouring seeds give juce::Random neighbouring first draws: the seed is mixed first.
    auto mixed = (juce::uint64) seed + 0x9E3779B97F4A7C15ULL;
    // Done on unsigned values, where a product too large for 64 bits wraps around by definition;
    // the signed type would make that undefined.
    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ULL;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBULL;
    juce::Random random ((juce::int64) (mixed ^ (mixed >> 31)));
    Schedule s;
    s.seed = seed;
    auto& e = s.elements;

    // The order of the pushes matters as well as the draws: kept elements are named by position,
    // so an element added in front of others would make an existing keep list pick the wrong ones.
    if (chance (random, 8))
        e.push_back ({ ElementKind::lateDevice, chance (random, 30) ? -1 : drawBetween (random, 0, 3000) });

    if (chance (random, 50))
        e.push_back ({ ElementKind::latency, drawBetween (random, 1, 4) });

    if (chance (random, 35))
    {
        Element busy { ElementKind::busy };
        // Seven in ten busy devices also hold up the blocks; the others are busy only at the
        // completion. The unchosen branch of the conditional draws nothing.
        busy.a = chance (random, 70) ? drawBusyCount (random, Protocol::blockWriteLimitMs, Protocol::blockPollMs) : 0;
        // Past the finish's bound costs a hundred thousand polls: seldom.
        busy.b = chance (random, 97) ? drawBetween (random, 0, 60) : drawBusyCount (random, Protocol::finishLimitMs, Protocol::fastPollMs);
        e.push_back (busy);
    }

    // None, one or two faults. The count is drawn once, in the initialiser, before the first
    // fault.
    for (int i = 0, faults = random.nextInt (3); i < faults; ++i)
        e.push_back (drawFault (random));

    // The braces matter here and below: a braced list evaluates its entries from left to right,
    // while the arguments of a plain call may be evaluated in any order, which could give a seed
    // different schedules on different compilers.
    if (chance (random, 10))
        e.push_back ({ ElementKind::removal, drawBetween (random, 0, 1500), chance (random, 50) ? drawBetween (random, 0, 500) : -1 });

    if (chance (random, 10))
        e.push_back ({ ElementKind::otherStamp });

    if (chance (random, 15))
        e.push_back ({ ElementKind::image, drawBetween (random, 0, 800), random.nextInt (imageChangeCount) });

    // The person: OK on the first screen, Start once the versions are shown (soon or after the
    // hold), OK or Close at the end; and now and then anything at any moment.
    if (chance (random, 95))
        e.push_back ({ ElementKind::user, idleScreen, drawBetween (random, 0, 100), pressOk });

    // About a third of the presses come within the first second of the screen. One action in five
    // is drawn from all ten, which can be OK again, so OK comes up in about 82 of 100.
    if (chance (random, 90))
        e.push_back ({ ElementKind::user, readyScreen, chance (random, 35) ? drawBetween (random, 0, 999) : drawBetween (random, 1000, 2500),
                       chance (random, 80) ? pressOk : random.nextInt (actionCount) });

    if (chance (random, 60))
        e.push_back ({ ElementKind::user, endScreen, drawBetween (random, 0, 500), chance (random, 50) ? pressOk : pressCancel });

    for (int i = 0, extra = random.nextInt (3); i < extra; ++i)
        e.push_back ({ ElementKind::user, random.nextInt (screenCount), drawBetween (random, 0, 1500), random.nextInt (actionCount) });

    // Drawn after everything else, so that what a seed drew before it stays as it was; never in
    // place of a fault drawn for the same command (the device keeps one fault a command).
    if (chance (random, 12))
    {
        const auto late = drawLateReply (random);
        // Compares only the command and its occurrence, not the fault's kind, because a second
        // fault at the same place is what has to be avoided.
        const auto sameCommand = [&late] (const Element& other)
        {
            return other.kind == ElementKind::fault && other.a == late.a && other.b == late.b;
        };

        if (std::none_of (e.begin(), e.end(), sameCommand))
            e.push_back (late);
    }

    return s;
}

// The indices count within this schedule. One out of range is skipped, a repeated one gives its
// element twice, and an empty list gives an empty schedule rather than the whole one.
Schedule Schedule::keeping (const std::vector<int>& indices) const
{
    Schedule kept;
    kept.seed = seed;

    for (auto i : indices)
    {
        if (i >= 0 && i < (int) elements.size())
        {
            kept.elements.push_back (elements[(size_t) i]);
            // Carries positions back to the seed's full list, so that repeated cuts still replay
            // from the seed: keeping { 1, 3 } and then { 1 } of that records 3, not 1.
            kept.keptIndices.push_back (keptIndices.empty() ? i : keptIndices[(size_t) i]);
        }
    }

    return kept;
}

// The clamped lookups keep an unexpected number inside its table: it shows as the first or last
// name instead of reading past the end.
juce::String Schedule::describe (const Element& e)
{
    switch (e.kind)
    {
        case ElementKind::fault:
            if (e.c == SIM_FAULT_LATE)
                return "device: a reply " + juce::String (e.d) + " ms late at " + commandNames[juce::jlimit (0, 10, e.a)]
                       + " #" + juce::String (e.b) + " (the reply wait is " + juce::String (Protocol::replyTimeoutMs) + " ms)";

            return juce::String ("device: ") + faultNames[juce::jlimit (0, 10, e.c)] + " at " + commandNames[juce::jlimit (0, 10, e.a)]
                   + " #" + juce::String (e.b) + (e.d != 0 ? " (value " + juce::String (e.d) + ")" : juce::String());
        case ElementKind::latency:     return "device: every reply " + juce::String (e.a) + " ms late";
        case ElementKind::busy:        return "device: busy " + juce::String (e.a) + " polls a block, not finished for "
                                       + juce::String (e.b) + " completion polls";
        case ElementKind::removal:     return "device: unplugged " + juce::String (e.a) + " ms after OK, "
                                       + (e.b < 0 ? juce::String ("never back") : "back " + juce::String (e.b) + " ms later");
        case ElementKind::lateDevice:  return e.a < 0 ? juce::String ("device: never plugged in")
                                               : "device: plugged in " + juce::String (e.a) + " ms after the start";
        case ElementKind::otherStamp:  return "device: holds another image, every section is written";
        // For example, a user element with readyScreen, 100 and pressOk reads "user: OK 100 ms
        // after the Ready screen appeared".
        case ElementKind::user:        return juce::String ("user: ") + actionNames[juce::jlimit (0, 9, e.c)] + " " + juce::String (e.b)
                                       + " ms after the " + screenNames[juce::jlimit (0, 3, e.a)] + " appeared";
        case ElementKind::image:       return juce::String ("image: ") + imageNames[juce::jlimit (0, 3, e.b)] + " "
                                       + juce::String (e.a) + " ms after the Ready screen appeared";
    }

    return {};
}

// The number in brackets is the position in this schedule, as keeping takes it; in a schedule
// already cut down, the position in the seed's full list is in keptIndices instead.
juce::String Schedule::describe() const
{
    juce::String text;

    for (size_t i = 0; i < elements.size(); ++i)
        text << "  [" << (int) i << "] " << describe (elements[i]) << "\n";

    return text.isEmpty() ? juce::String ("  (nothing happens)\n") : text;
}
