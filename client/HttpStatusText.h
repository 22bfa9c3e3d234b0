#pragma once

#include <string>

// The reason phrase of a 4xx or 5xx status, or "Unknown".
std::string HttpStatusText(int status);
