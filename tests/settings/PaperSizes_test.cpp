#include "settings/PaperSizes.h"

#include <gtest/gtest.h>

TEST(PaperSizes, LooksUpExactCaseSensitiveNames) {
    struct Case { const char* name; double w, h; };
    const Case found[] = {{"Letter", 612, 792}, {"A4", 595, 842},      {"A10", 74, 105},
                          {"B5", 501, 709},     {"ArchE", 2592, 3456}, {"Ledger", 1224, 792},
                          {"Letter11x17", 792, 1224}, {"HalfLetter", 396, 612}, {"Flsa", 612, 936}};
    for (const auto& c : found) {
        auto size = LookupPaperSize(c.name);
        ASSERT_TRUE(size) << c.name;
        EXPECT_EQ(size->first, c.w) << c.name;
        EXPECT_EQ(size->second, c.h) << c.name;
    }
    for (const char* name : {"letter", "a4", "A11", "B6", "", "A4 ", "Tabloid"})
        EXPECT_FALSE(LookupPaperSize(name)) << name;
}
