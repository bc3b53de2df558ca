#include <gtest/gtest.h>

#include "driver/qvcalc53.h"

TEST(CommandLine, FewerThanTwoArgumentsEndsWithStatusOne) {
  char prog[] = "qvcalc";
  char one[] = "1";
  char* argv[] = {prog, one, nullptr};
  EXPECT_EQ(qv::qvcalc_main(1, argv), 1);
  EXPECT_EQ(qv::qvcalc_main(2, argv), 1);
}
