#pragma once

#include <string>
#include <string_view>

namespace chromium {

// Chromium's network error code for its name, with or without the "net::" prefix
// ("net::ERR_NAME_NOT_RESOLVED" -> -105). An unknown name gives -2 (ERR_FAILED).
int NetErrorCode(std::string_view name);
// The name without prefix ("ERR_NAME_NOT_RESOLVED").
std::string NetErrorName(std::string_view name);

}  // namespace chromium
