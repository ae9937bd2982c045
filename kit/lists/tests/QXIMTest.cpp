#include "QXIM.h"

#include <gtest/gtest.h>

TEST(QXIMTest, LibraryVersion) {
    EXPECT_EQ(QXIM::getLibraryVersion(), "1.3.4");
}
