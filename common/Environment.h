#pragma once

#include <optional>
#include <string>

// The value of the environment variable `name`; nullopt when it is not set.
std::optional<std::string> EnvValue(const char* name);

// Whether `name` is set and its value starts with `c`: the engine's switches count by their
// first character, so empty or unset is never on.
bool EnvFlagStartsWith(const char* name, char c);
