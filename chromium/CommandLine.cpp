/*
 * Keeps a browser command line as a program, an ordered list of switches with a parallel flag for
 * whether each one carries a value, and plain arguments, and renders them as an argv vector or as
 * one quoted string. Each append removes any earlier switch of the same name first, so a lookup
 * finds at most one entry.
 */
#include "chromium/CommandLine.h"

namespace chromium {

bool CommandLine::HasSwitch(const std::string& name) const {
    for (const auto& s : switches_) {
        if (s.first == name) return true;
    }
    return false;
}

std::string CommandLine::GetSwitchValue(const std::string& name) const {
    for (const auto& s : switches_) {
        if (s.first == name) return s.second;
    }
    return {};
}

// Removing first keeps switches_ and hasValue_ aligned index for index, and it moves a re-appended
// switch to the end.
void CommandLine::AppendSwitch(const std::string& name) {
    RemoveSwitch(name);
    switches_.emplace_back(name, std::string());
    hasValue_.push_back(false);
}

void CommandLine::AppendSwitchWithValue(const std::string& name, const std::string& value) {
    RemoveSwitch(name);
    switches_.emplace_back(name, value);
    hasValue_.push_back(true);
}

void CommandLine::RemoveSwitch(const std::string& name) {
    // The index advances only when nothing was erased, so duplicates next to each other are all
    // removed.
    for (size_t i = 0; i < switches_.size();) {
        if (switches_[i].first == name) {
            switches_.erase(switches_.begin() + long(i));
            hasValue_.erase(hasValue_.begin() + long(i));
        } else {
            ++i;
        }
    }
}

void CommandLine::AppendArgument(const std::string& argument) { arguments_.push_back(argument); }

std::vector<std::string> CommandLine::GetArgv() const {
    std::vector<std::string> argv;
    argv.push_back(program_);
    for (size_t i = 0; i < switches_.size(); ++i) {
        // A switch without a value renders as "--headless". One with a value renders as
        // "--log-level=2". An empty value set through AppendSwitchWithValue still gives "--name=".
        argv.push_back("--" + switches_[i].first + (hasValue_[i] ? "=" + switches_[i].second : std::string()));
    }
    for (const auto& a : arguments_) argv.push_back(a);
    return argv;
}

std::string CommandLine::GetCommandLineString() const {
    std::string text;
    for (const auto& element : GetArgv()) {
        if (!text.empty()) text += ' ';
        // Only the quote is escaped, with a backslash in front of it: the element a"b c becomes
        // "a\"b c". Backslashes are copied unchanged.
        if (element.find_first_of(" \t\"") != std::string::npos) {
            text += '"';
            for (char c : element) {
                if (c == '"') text += '\\';
                text += c;
            }
            text += '"';
        } else {
            text += element;
        }
    }
    return text;
}

}  // namespace chromium
