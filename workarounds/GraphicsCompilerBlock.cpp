/*
 * Decides the graphics compiler block. A one-character VELLIX_BLOCK_D3DCOMPILER of "1" or "0"
 * wins; any other value defers to container marker files.
 */
#include "workarounds/GraphicsCompilerBlock.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

bool D3DCompilerBlockDecision(const char* variable, bool inContainer) {
    // Only a value of exactly one character decides.
    if (variable && std::strlen(variable) == 1) {
        if (variable[0] == '1') return true;
        if (variable[0] == '0') return false;
    }
    return inContainer;
}

bool RunningInContainer() {
    return ::access("/.dockerenv", F_OK) == 0 || ::access("/run/.containerenv", F_OK) == 0;
}

bool IsD3DCompilerBlockActive() {
    return D3DCompilerBlockDecision(std::getenv("VELLIX_BLOCK_D3DCOMPILER"), RunningInContainer());
}
