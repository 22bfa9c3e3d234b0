#pragma once

// Whether the graphics compiler block is on. Nothing is intercepted on this platform; the
// decision keeps the GPU service out of the browser process. VELLIX_BLOCK_D3DCOMPILER decides
// when it is exactly "1" (on) or "0" (off); otherwise running in a container does.
bool IsD3DCompilerBlockActive();

// The same decision with the container test given, for tests.
bool D3DCompilerBlockDecision(const char* variable, bool inContainer);

// A container runtime's marker file exists (/.dockerenv, /run/.containerenv).
bool RunningInContainer();
