#include "engine/WorkingFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include "common/Text.h"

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

namespace {

// A browser profile links "SingletonSocket" to a socket in a folder of the browser's own in the
// temporary directory; a browser that was killed leaves that folder behind. Only a folder of
// ours with the browser's name for it is taken.
void RemoveBrowserSocketFolder(const std::string& profile) {
    std::error_code ec;
    fs::path target = fs::read_symlink(fs::path(profile) / "SingletonSocket", ec);
    if (ec) return;
    fs::path folder = target.parent_path();
    std::string name = folder.filename().string();
    if (!name.empty() && name[0] == '.') name.erase(0, 1);  // older browsers hide it
    struct stat st {};
    if (name.rfind("org.chromium.", 0) != 0 || ::lstat(folder.c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return;
    fs::remove_all(folder, ec);
}

}  // namespace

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
