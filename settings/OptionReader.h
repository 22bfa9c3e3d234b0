#pragma once

#include <string>
#include <vector>

#include "settings/EngineRunOptions.h"

// Reads one conversion's options: the configuration file (decrypted first in a run with a
// data folder), then the switches over it, then the environment overrides; resolves the
// target and validates the result. args[0] is the program name; arguments are UTF-8.
// `fromHost` is set when the in-process host calls (the console is then left alone).
//
// Returns 0 with `options` filled (its `settings` are what the conversion client copies),
// or 1 after exactly one error line, leaving `options` untouched and creating nothing
// (only the log file of --lf= may receive that line).
// `messages`, when given, also receives the text of every error line, those that do not stop
// the reading included.
int ReadOptions(const std::vector<std::string>& args, bool fromHost, EngineRunOptions& options,
                std::vector<std::string>* messages = nullptr);
