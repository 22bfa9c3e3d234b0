#pragma once

// Runs page-script texts under node, for syntax checks and for stubbed-DOM checks of what the
// scripts hand to the page. Tests skip these checks where node is not installed.

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace node_runner {

inline bool Available() { return std::system("command -v node >/dev/null 2>&1") == 0; }

struct Run {
    int exitCode = -1;
    std::string output;  // stdout and stderr
};

// Writes the program to a temporary file and runs `node [args] file`.
inline Run Execute(const std::string& program, const std::string& args = "") {
    char path[] = "/tmp/vellix_script_XXXXXX";
    int fd = mkstemp(path);
    Run run;
    if (fd < 0) return run;
    close(fd);
    const std::string file = std::string(path) + ".js";
    std::rename(path, file.c_str());
    { std::ofstream(file, std::ios::binary) << program; }
    const std::string command = "node " + args + " " + file + " 2>&1";
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 4096> buf;
        size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) run.output.append(buf.data(), n);
        int status = pclose(pipe);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::remove(file.c_str());
    return run;
}

// Parses the script as a complete program without running it.
inline Run Check(const std::string& script) { return Execute(script, "--check"); }

}  // namespace node_runner

#define SKIP_WITHOUT_NODE() \
    if (!node_runner::Available()) GTEST_SKIP() << "node is not installed"
