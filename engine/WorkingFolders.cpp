#include "engine/WorkingFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include "common/Text.h"
#include "workarounds/SingletonRepair.h"

namespace fs = std::filesystem;

std::string MakeGuidFolder(const std::string& prefix) {
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    fs::path folder = dir / (prefix + NewGuidText());
    // Owner only: it holds the HTML string, the browser's profile and its log.
    ::mkdir(folder.c_str(), 0700);
    return folder.string();
}

bool RemoveWorkingFolder(const std::string& path) {
    RemoveBrowserSocketFolder(path);
    for (int attempt = 1; attempt <= 5; ++attempt) {
        std::error_code ec;
        fs::remove_all(path, ec);
        if (!ec && !fs::exists(path, ec)) return true;
        if (attempt < 5) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

bool AppendFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) return false;
    std::ofstream out(to, std::ios::binary | std::ios::app);
    if (!out) return false;
    out << in.rdbuf();
    return true;
}
