#pragma once

#include <string>
#include <string_view>

namespace chromium {

// Chromium's network error code for its name, with or without the "net::" prefix
// ("net::ERR_NAME_NOT_RESOLVED" -> -105). An unknown name gives -2 (ERR_FAILED).
int NetErrorCode(std::string_view name);
// The name without prefix ("ERR_NAME_NOT_RESOLVED").
std::string NetErrorName(std::string_view name);

// True for a URL whose scheme the browser does not load in a page itself but hands to the
// system (ftp:, mailto:, tel:, an application's own scheme): its navigation is only aborted.
bool IsHandedToSystem(std::string_view url);

}  // namespace chromium
