#include <gtest/gtest.h>

#include "tests/campaign/CampaignRun.h"

// The campaign's own cases: every schedule it found failing, cut down to the elements it needs
// (seed and kept elements, as `campaign --seed S --runs 1 --keep ...` replays it), must now hold
// every invariant; and each broken variant of the rules must still be caught by its invariant on
// a seed that once caught it, so that the campaign keeps its teeth.
namespace
{
    struct FoundCase
    {
        const char* label;
        juce::int64 seed;
        std::vector<int> keep;
    };

    const FoundCase foundCases[] =
    {
        // Return went down on the Ready screen before its hold and came up more than a second
        // later: Start acted on a press that began too soon (StartGuard now refuses the click of
        // such a press, however long it is held).
        { "Return held from before the hold", 1002, { 1, 3 } },
        { "Return held from the first screen on", 1004, { 2, 6 } },
        // A double Close on the Ready screen, and Close with the Leave reply doubled: the program
        // was fine, the campaign judged too early that nothing was left to happen while the thread
        // that sends Leave had still to run (it now waits a while of real time).
        { "a double Close on the Ready screen", 612, { 0, 2 } },
        { "Close with the Leave reply doubled", 72, {} },
        { "the everyday update", 1, { 0, 1, 2, 3 } },
    };

    class CampaignFound : public ::testing::TestWithParam<FoundCase> {};

    TEST_P (CampaignFound, HoldsEveryInvariant)
    {
        const auto& row = GetParam();
        auto schedule = Schedule::draw (row.seed);

        if (! row.keep.empty())
            schedule = schedule.keeping (row.keep);

        const auto verdict = campaign::run (schedule);
        EXPECT_FALSE (verdict.failed()) << verdict.describe() << schedule.describe();
    }

    std::string testName (const char* label)
    {
        std::string name;

        for (const char* c = label; *c != 0; ++c)
            name += std::isalnum ((unsigned char) *c) ? *c : '_';

        return name;
    }

    INSTANTIATE_TEST_SUITE_P (Campaign, CampaignFound, ::testing::ValuesIn (foundCases),
                              [] (const ::testing::TestParamInfo<FoundCase>& row) { return testName (row.param.label); });

    //==============================================================================
    struct ControlCase
    {
        const char* label;
        campaign::Variant variant;
        juce::int64 seed;                           // a seed whose schedule (these of its elements)
        std::vector<int> keep;                      // meets the broken rule,
        std::vector<Schedule::Element> elements;    // or, when given, a schedule of these alone

        Schedule schedule() const
        {
            if (elements.empty())
                return Schedule::draw (seed).keeping (keep);

            Schedule made;
            made.elements = elements;
            return made;
        }
    };

    const ControlCase controlCases[] =
    {
        // OK, then Start a tenth of a second after the Ready screen appeared, well inside its
        // hold, whatever the machine's load: a seed whose press lands near the screen's change
        // meets the broken rule only when the opening queries happen to be quick.
        { "a Start that acts at once", campaign::Variant::startAtOnce, 0, {},
          { { Schedule::Kind::user, Schedule::idleScreen, 50, Schedule::pressOk },
            { Schedule::Kind::user, Schedule::readyScreen, 100, Schedule::pressOk } } },
        { "a reply wait without its bound", campaign::Variant::unboundedReplyWait, 36, { 0, 1, 2, 3, 4, 5 }, {} },
        { "a Complete that takes the device's word", campaign::Variant::lostBlockComplete, 1, { 0, 1, 2, 3 }, {} },
    };

    class CampaignControl : public ::testing::TestWithParam<ControlCase> {};

    TEST_P (CampaignControl, IsCaughtByTheInvariantMeantForIt)
    {
        const auto& row = GetParam();
        const auto schedule = row.schedule();
        const auto meant = campaign::meantToCatch (row.variant);
        const auto verdict = campaign::run (schedule, row.variant);

        EXPECT_TRUE (verdict.caught (meant)) << campaign::nameOf (meant) << "\n" << verdict.describe() << schedule.describe();

        // And the same schedule holds every invariant against the program itself.
        const auto sound = campaign::run (schedule);
        EXPECT_FALSE (sound.failed()) << sound.describe() << schedule.describe();
    }

    INSTANTIATE_TEST_SUITE_P (Campaign, CampaignControl, ::testing::ValuesIn (controlCases),
                              [] (const ::testing::TestParamInfo<ControlCase>& row) { return testName (row.param.label); });
}
