#include "text.h"
#include <gtest/gtest.h>
TEST(Text, Placeholder) { EXPECT_EQ(rost::NumberText(0), " 0"); }
