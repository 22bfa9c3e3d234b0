/*
 * Reads environment variables with getenv, copying a set value into a string or testing only its
 * first character.
 */
#include "common/Environment.h"

#include <cstdlib>

std::optional<std::string> EnvValue(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

bool EnvFlagStartsWith(const char* name, char c) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == c;
}
