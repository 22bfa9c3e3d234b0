#pragma once

#include <string>
#include <vector>

// The line `Vellix.Cef` prints without arguments.
extern const char* const kVersionLine;

// The text `Vellix.Cef --help` prints on standard output.
extern const char* const kUsageText;

// True when any argument after the program name asks for the usage ("--help" or "-h").
bool AsksForUsage(const std::vector<std::string>& args);
