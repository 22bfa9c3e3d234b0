#pragma once

#include <string>

// The large-glyph hook of the print compositor has nothing to intercept here: the browser draws
// large glyphs without the platform text rasteriser it works around. The self-test reports so.

// VELLIX_DWRITE_HOOK set to at most 7 characters beginning with "0".
bool DWriteHookDisabled();

// The self-test's one line: "disabled (VELLIX_DWRITE_HOOK=0)" or "IDWriteFactory2 unavailable".
std::string DWriteHookSelfTest();
