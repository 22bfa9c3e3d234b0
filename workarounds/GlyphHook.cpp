/*
 * Gives the glyph hook self-test line, which only varies with whether VELLIX_DWRITE_HOOK disables
 * the hook.
 */
#include "workarounds/GlyphHook.h"

#include <cstdlib>
#include <cstring>

bool DWriteHookDisabled() {
    const char* value = std::getenv("VELLIX_DWRITE_HOOK");
    return value && std::strlen(value) <= 7 && value[0] == '0';
}

std::string DWriteHookSelfTest() {
    if (DWriteHookDisabled()) return "disabled (VELLIX_DWRITE_HOOK=0)";
    return "IDWriteFactory2 unavailable";
}
