// The joystick values the platform computes from the window system's raw state: the
// stick direction with its dead zone, the axis scale and the hat angles; and the answers
// without a controller.
#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "platform/os_joystick.h"

TEST(Joystick, DirectionHasADeadZoneOf500) {
    struct Case {
        int32_t x, y, want;
    };
    const Case cases[] = {
        {600, -600, 1}, {500, 0, OS_JOY_NODIR}, {-501, 501, 5}, {0, 0, OS_JOY_NODIR}, {0, -501, OS_JOY_UP},
        {0, 1000, 4},   {1000, 0, 2},          {-1000, 0, 6},  {-1000, -1000, 7}, {1000, 1000, 3},
        {500, -500, OS_JOY_NODIR}, {-500, 501, 4},
    };
    for (const Case& c : cases) EXPECT_EQ(os_joy_direction(c.x, c.y), c.want) << c.x << ", " << c.y;
}

TEST(Joystick, AxesScaleToThousandsAndTheDeadZoneKeepsItsFraction) {
    EXPECT_EQ(os_joy_scale_axis(0), 0);
    EXPECT_EQ(os_joy_scale_axis(32767), 1000);
    EXPECT_EQ(os_joy_scale_axis(-32768), -1000);
    EXPECT_EQ(os_joy_scale_axis(-32767), -1000);
    // Half the travel of the raw axis is half the travel of the script's axis.
    EXPECT_EQ(os_joy_scale_axis(16384), 500);
    EXPECT_EQ(os_joy_direction(os_joy_scale_axis(16384), 0), OS_JOY_NODIR);
    EXPECT_EQ(os_joy_direction(os_joy_scale_axis(16450), 0), 2);
}

TEST(Joystick, HatAnglesInHundredthsOfADegree) {
    // SDL's hat bits: up 1, right 2, down 4, left 8.
    EXPECT_EQ(os_joy_hat_angle(0), -1);
    EXPECT_EQ(os_joy_hat_angle(1), 0);
    EXPECT_EQ(os_joy_hat_angle(3), 4500);
    EXPECT_EQ(os_joy_hat_angle(2), 9000);
    EXPECT_EQ(os_joy_hat_angle(6), 13500);
    EXPECT_EQ(os_joy_hat_angle(4), 18000);
    EXPECT_EQ(os_joy_hat_angle(12), 22500);
    EXPECT_EQ(os_joy_hat_angle(8), 27000);
    EXPECT_EQ(os_joy_hat_angle(9), 31500);
}
