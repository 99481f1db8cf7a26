// Whether a session knows its channels' calibration and ranges: what tools wait for.

#include "support/TestLink.h"

#include <gtest/gtest.h>

using namespace scope;
using scope::test::TestLink;

TEST(SessionDetails, CalibrationAndRangesAreKnownOnlyForEveryShownChannel) {
    auto link = std::make_shared<TestLink>();
    auto s = TestLink::makeSession(link);
    s->start();
    // The identity query must have gone out before its reply is fed.
    ASSERT_TRUE(link->waitForWrites(1, std::chrono::seconds(2)));
    // The reply moves the session to Ready with three channels, but no channel type has been
    // reported yet, so neither detail is known.
    link->feed("{\"A\":1,\"CHAMOUNT\":3,\"I\":5,\"M\":4,\"P\":26}");
    ASSERT_TRUE(s->isReady());
    EXPECT_FALSE(s->calibrationKnown()) << "no channels yet";
    EXPECT_FALSE(s->rangesKnown());

    // Channel 1 is not shown: two shown channels.
    link->feed("{\"ChType\":0,\"M\":4,\"P\":27,\"S\":0}{\"ChType\":6,\"M\":4,\"P\":27,\"S\":1}"
               "{\"ChType\":0,\"M\":4,\"P\":27,\"S\":2}");
    ASSERT_EQ(s->shownChannelCount(), 2);
    struct Step {
        const char* report;
        bool calibration;
        bool ranges;
    } steps[] = {
        {"{\"M\":4,\"P\":36,\"S\":0,\"VAcc\":250,\"Zero\":2048}", false, false},
        {"{\"M\":4,\"P\":36,\"S\":1,\"VAcc\":0,\"Zero\":2048}", false, false}, // 0 is not a calibration
        {"{\"M\":4,\"P\":5,\"S\":0,\"VDIVV\":3000}", false, false},            // not a range
        {"{\"M\":4,\"P\":5,\"S\":0,\"VDIVV\":1000}", false, false},
        {"{\"M\":4,\"P\":36,\"S\":1,\"VAcc\":260,\"Zero\":2050}", true, false},
        {"{\"M\":4,\"P\":5,\"S\":1,\"VDIVV\":\"2000\"}", true, false}, // not an integer
        {"{\"M\":4,\"P\":5,\"S\":1,\"VDIVV\":2000}", true, true},
    };
    // Each report touches only the channel its S names. Calibration turns known only once S 0 and
    // S 1 both hold a nonzero VAcc. Ranges turn known only once both hold an accepted integer
    // VDIVV, so 3000 and the quoted "2000" change nothing.
    for (const Step& st : steps) {
        link->feed(st.report);
        EXPECT_EQ(s->calibrationKnown(), st.calibration) << st.report;
        EXPECT_EQ(s->rangesKnown(), st.ranges) << st.report;
    }
}
