// The environment decisions of the graphics compiler block and the glyph hook's self-test.
#include <cstdlib>

#include <gtest/gtest.h>

#include "workarounds/GlyphHook.h"
#include "workarounds/GraphicsCompilerBlock.h"

TEST(GraphicsCompilerBlock, OnlyASingleZeroOrOneDecidesElseTheContainerDoes) {
    struct Case {
        const char* value;
        bool inContainer;
        bool active;
    } cases[] = {
        {"1", false, true},  {"0", true, false},   {"10", false, false}, {"10", true, true},
        {"", true, true},    {nullptr, false, false}, {nullptr, true, true}, {"x", false, false},
        {"01", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EXPECT_EQ(D3DCompilerBlockDecision(c.value, c.inContainer), c.active) << c.inContainer;
    }
}

TEST(GlyphHook, SelfTestSaysDisabledOrUnavailable) {
    struct Case {
        const char* value;
        const char* line;
    } cases[] = {
        {nullptr, "IDWriteFactory2 unavailable"},
        {"0", "disabled (VELLIX_DWRITE_HOOK=0)"},
        {"0000000", "disabled (VELLIX_DWRITE_HOOK=0)"},
        {"00000000", "IDWriteFactory2 unavailable"},  // longer than the variable's buffer
        {"1", "IDWriteFactory2 unavailable"},
        {"", "IDWriteFactory2 unavailable"},
    };
    for (const auto& c : cases) {
        if (c.value)
            ::setenv("VELLIX_DWRITE_HOOK", c.value, 1);
        else
            ::unsetenv("VELLIX_DWRITE_HOOK");
        EXPECT_EQ(DWriteHookSelfTest(), c.line) << (c.value ? c.value : "(unset)");
    }
    ::unsetenv("VELLIX_DWRITE_HOOK");
}
