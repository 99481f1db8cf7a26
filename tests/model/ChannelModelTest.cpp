#include "model/ChannelModel.h"

#include <gtest/gtest.h>

using namespace scope;

TEST(ChannelModel, MillivoltConversionsRoundHalfAway) {
    struct Row {
        int value, mvPerDiv, mv;
    } rows[] = {{-50, 1000, 1000}, {50, 1000, -1000}, {1, 25, -1}, {-1, 25, 1}, {3, 10, -1}, {7, 0, 0}};
    for (const auto& r : rows)
        EXPECT_EQ(screenToMillivolts(r.value, r.mvPerDiv), r.mv) << r.value << "@" << r.mvPerDiv;
    EXPECT_EQ(screenToMillivolts(-50, 1000), 1000);
    EXPECT_EQ(millivoltsToScreen(1500, 1000), -75);
    EXPECT_EQ(millivoltsToScreen(-10, 1000), 1); // 0.5 rounds away from zero
    EXPECT_EQ(millivoltsToScreen(10, 0), 0);
}
