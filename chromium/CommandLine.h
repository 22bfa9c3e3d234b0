#pragma once

#include <string>
#include <utility>
#include <vector>

namespace chromium {

// The browser's command line: a program, switches in the order they were appended ("--name" or
// "--name=value") and plain arguments. Appending a switch that exists moves it to the end with
// the new value, so every switch appears once.
class CommandLine {
public:
    CommandLine() = default;
    explicit CommandLine(std::string program) : program_(std::move(program)) {}

    const std::string& GetProgram() const { return program_; }
    void SetProgram(std::string program) { program_ = std::move(program); }

    bool HasSwitch(const std::string& name) const;
    // Empty when the switch is absent or has no value.
    std::string GetSwitchValue(const std::string& name) const;
    void AppendSwitch(const std::string& name);
    void AppendSwitchWithValue(const std::string& name, const std::string& value);
    void RemoveSwitch(const std::string& name);
    void AppendArgument(const std::string& argument);

    // Switch names and values in order (a switch without value has an empty one).
    const std::vector<std::pair<std::string, std::string>>& GetSwitches() const { return switches_; }
    const std::vector<std::string>& GetArguments() const { return arguments_; }

    // The program, then "--name" / "--name=value" for each switch, then the arguments.
    std::vector<std::string> GetArgv() const;
    // GetArgv joined by blanks; an element with a blank or a quote is double-quoted.
    std::string GetCommandLineString() const;

private:
    std::string program_;
    std::vector<std::pair<std::string, std::string>> switches_;
    std::vector<bool> hasValue_;
    std::vector<std::string> arguments_;
};

}  // namespace chromium
