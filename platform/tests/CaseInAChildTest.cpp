#include "CaseInAChild.h"

#include <gtest/gtest.h>

#ifdef __linux__
// The children a case starts keep within its test's bound: one whose bound, with those of the
// children before it, would pass three quarters of the test's is not started (CTest would end
// the test while it still ran, before its parent had cleaned up after it). The bounds nest: a
// child's own bound is the test its children share. Here a child of 40 s starts two of 20 s.
TEST(ChildCases, NoneStartsPastItsShareOfTheTestsBound) {
    const char* kCase = "ChildCases.NoneStartsPastItsShareOfTheTestsBound";
    const char* role = std::getenv("KUVO_CHILD_CASES_ROLE");
    if (role && std::string(role) == "grandchild") {
        std::ofstream(std::getenv("KUVO_CHILD_CASES_MARK")) << "ran\n";
        return;
    }
    if (role && std::string(role) == "child") {
        EXPECT_EQ(kuvotest::secondsOfThisTest(), 40);
        // In the folder this child's parent made for it, which must be empty at its end.
        const std::filesystem::path folder = std::filesystem::temp_directory_path();
        const std::string marks[] = {(folder / "first").string(), (folder / "second").string()};
        int exits[2] = {};
        for (int i = 0; i < 2; ++i) {
            const std::string mark = "KUVO_CHILD_CASES_MARK=" + marks[i];
            exits[i] = kuvotest::exitOfCaseInAChild(
                kCase, {"KUVO_CHILD_CASES_ROLE=grandchild", mark.c_str()}, 20);
        }
        EXPECT_EQ(exits[0], 0);
        EXPECT_TRUE(std::filesystem::exists(marks[0]));
        EXPECT_EQ(exits[1], -1);
        EXPECT_FALSE(std::filesystem::exists(marks[1])) << "the second child ran";
        for (const std::string& mark : marks)
            std::filesystem::remove(mark);
        return;
    }
    EXPECT_EQ(kuvotest::exitOfCaseInAChild(kCase, "KUVO_CHILD_CASES_ROLE=child", 40), 0);
}
#endif
