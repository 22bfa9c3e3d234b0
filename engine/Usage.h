#pragma once

#include <string>
#include <vector>

// The text `Vellix.Cef --help` prints on standard output.
extern const char* const kUsageText;

// True when any argument after the program name asks for the usage ("--help" or "-h").
bool AsksForUsage(const std::vector<std::string>& args);
