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

// Settings held in memory: the configuration's JSON text (never encrypted) and the paths the
// caller names, which win over the configuration's "output" and "outputJsonFile" keys.
struct SettingsText {
    std::string json;
    std::string outputPath;
    std::string reportPath;  // empty: no report
};

// ReadOptions with the configuration taken from `settings` instead of a file; a data folder
// or configuration file among the arguments is ignored and the report is plain JSON.
int ReadOptionsFromText(const std::vector<std::string>& args, const SettingsText& settings, bool fromHost,
                        EngineRunOptions& options, std::vector<std::string>* messages = nullptr);
