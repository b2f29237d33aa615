#include <juce_gui_basics/juce_gui_basics.h>

#include "tests/campaign/CampaignRun.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#if JUCE_LINUX
 #include <sched.h>
#endif

// The seeded campaign: `campaign --seed S --runs N [--build NAME] [--keep I,J,...] [--control]`.
// Each run draws its schedule from its seed (S, S+1, ...), runs it and judges it; a failing one
// prints its seed, its schedule in words and the smallest schedule that still fails. The last line
// is always `campaign NAME: N schedules, M failed, R a minute`. --control runs the broken variants
// of the program's rules instead, and fails unless each is caught by the invariant meant for it.
namespace
{
    struct Arguments
    {
        juce::int64 seed = 1;
        int runs = 100;
        juce::String build = "native";
        std::vector<int> keep;
        bool keepGiven = false;
        bool control = false;
        bool shrink = true;
        bool verbose = false;
    };

    Arguments parse (int argc, char** argv)
    {
        Arguments a;

        for (int i = 1; i < argc; ++i)
        {
            const juce::String arg (argv[i]);
            const juce::String next (i + 1 < argc ? argv[i + 1] : "");

            if (arg == "--seed")            { a.seed = next.getLargeIntValue(); ++i; }
            else if (arg == "--runs")       { a.runs = juce::jmax (1, next.getIntValue()); ++i; }
            else if (arg == "--build")      { a.build = next; ++i; }
            else if (arg == "--control")    { a.control = true; }
            else if (arg == "--no-shrink")  { a.shrink = false; }
            else if (arg == "--verbose")    { a.verbose = true; }
            else if (arg == "--keep")
            {
                a.keepGiven = true;

                for (const auto& part : juce::StringArray::fromTokens (next, ",", {}))
                    if (part.isNotEmpty())
                        a.keep.push_back (part.getIntValue());
                ++i;
            }
            else
            {
                std::fprintf (stderr, "usage: campaign [--seed S] [--runs N] [--build NAME] [--keep I,J] [--control] [--no-shrink]\n");
                std::exit (2);
            }
        }

        return a;
    }

    juce::String keepList (const Schedule& s)
    {
        juce::StringArray parts;

        for (auto i : s.keptIndices)
            parts.add (juce::String (i));

        return parts.joinIntoString (",");
    }

    double perMinute (int count, std::chrono::steady_clock::time_point since)
    {
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - since).count();
        return seconds > 0.0 ? count * 60.0 / seconds : 0.0;
    }

    int runCampaign (const Arguments& a)
    {
        const auto started = std::chrono::steady_clock::now();
        int failed = 0;

        for (int i = 0; i < a.runs; ++i)
        {
            const auto seed = a.seed + i;
            auto schedule = Schedule::draw (seed);

            if (a.keepGiven)
                schedule = schedule.keeping (a.keep);

            const auto verdict = campaign::run (schedule);

            if (a.verbose)
                std::printf ("seed %lld: final state 0x%X, %lld ms on the campaign's clock, %d moves, %d commands\n%s",
                             (long long) seed, verdict.finalState, (long long) verdict.virtualMs, verdict.clockMoves,
                             verdict.commandsWritten, schedule.describe().toRawUTF8());

            if (! verdict.failed())
                continue;

            ++failed;
            std::printf ("FAILED seed %lld (final state 0x%X, %lld ms on the campaign's clock)\n%sschedule:\n%s",
                         (long long) seed, verdict.finalState, (long long) verdict.virtualMs,
                         verdict.describe().toRawUTF8(), schedule.describe().toRawUTF8());
            std::printf ("replay: --seed %lld --runs 1%s\n", (long long) seed,
                         a.keepGiven ? (" --keep " + keepList (schedule)).toRawUTF8() : "");

            if (a.shrink)
            {
                const auto shrunk = campaign::shrink (schedule, verdict.broken.front().invariant);
                std::printf ("shrunk: --seed %lld --runs 1 --keep %s\n%s", (long long) seed,
                             keepList (shrunk).toRawUTF8(), shrunk.describe().toRawUTF8());
            }

            std::fflush (stdout);
        }

        std::printf ("campaign %s: %d schedules, %d failed, %.0f a minute\n", a.build.toRawUTF8(), a.runs, failed,
                     perMinute (a.runs, started));
        return failed == 0 ? 0 : 1;
    }

    // Each broken variant over the seeds until the invariant meant for it catches it.
    int runControl (const Arguments& a)
    {
        const auto started = std::chrono::steady_clock::now();
        int missed = 0, schedules = 0;

        for (int v = 1; v < (int) campaign::Variant::count; ++v)
        {
            const auto variant = (campaign::Variant) v;
            const auto meant = campaign::meantToCatch (variant);
            bool caught = false;

            for (int i = 0; i < a.runs && ! caught; ++i)
            {
                const auto seed = a.seed + i;
                const auto verdict = campaign::run (Schedule::draw (seed), variant);
                ++schedules;

                if (verdict.caught (meant))
                {
                    caught = true;
                    std::printf ("control: %s caught by \"%s\" at seed %lld after %d schedules\n%s", campaign::nameOf (variant),
                                 campaign::nameOf (meant), (long long) seed, i + 1, verdict.describe().toRawUTF8());
                }
            }

            if (! caught)
            {
                ++missed;
                std::printf ("control: %s NOT caught by \"%s\" in %d schedules\n", campaign::nameOf (variant),
                             campaign::nameOf (meant), a.runs);
            }
        }

        std::printf ("campaign %s control: %d schedules, %d variants not caught, %.0f a minute\n", a.build.toRawUTF8(),
                     schedules, missed, perMinute (schedules, started));
        return missed == 0 ? 0 : 1;
    }
}

int main (int argc, char** argv)
{
    const auto arguments = parse (argc, argv);
    int result = 0;

   #if JUCE_LINUX
    // Every exchange hands over between the worker and the message thread, each waking the other,
    // tens of thousands of times an update. Across cores each hand-over waits for the other core
    // to wake: every thread of the campaign (each inherits this) stays on the core the process
    // started on, the one the system found idlest then. And woken, a thread would take the core
    // from its waker at once, only to meet a lock the waker still holds and hand it back: as a
    // batch of work, each lets its waker run on until it waits. The order of events is the clock's
    // either way.
    if (const auto cpu = sched_getcpu(); cpu >= 0)
    {
        cpu_set_t one;
        CPU_ZERO (&one);
        CPU_SET ((size_t) cpu, &one);
        sched_setaffinity (0, sizeof (one), &one);
    }

    const sched_param batch {};
    sched_setscheduler (0, SCHED_BATCH, &batch);
   #endif

    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = arguments.control ? runControl (arguments) : runCampaign (arguments);
        juce::DeletedAtShutdown::deleteAll();
    }

    std::fflush (stdout);
    return result;
}
