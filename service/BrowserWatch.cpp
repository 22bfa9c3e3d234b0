#include "service/BrowserWatch.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "common/Files.h"

namespace {

// Direct children of this process whose name starts like the browser's.
std::set<int> BrowserChildren() {
    std::set<int> pids;
    DIR* proc = ::opendir("/proc");
    if (!proc) return pids;
    while (dirent* entry = ::readdir(proc)) {
        int pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        // A process may end while it is read (the read then fails with ESRCH): plain reads, no
        // stream that would throw.
        std::string stat;
        if (!ReadFileWhole("/proc/" + std::to_string(pid) + "/stat", stat)) continue;
        size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 2 > stat.size()) continue;
        std::string name = stat.substr(open + 1, close - open - 1);
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        int ppid = 0;
        rest >> state >> ppid;
        if (ppid == ::getpid() && state != "Z" && name.rfind("chrom", 0) == 0) pids.insert(pid);
    }
    ::closedir(proc);
    return pids;
}

}  // namespace

bool BrowserWatch::Replaced() {
    std::set<int> now = BrowserChildren();
    std::lock_guard<std::mutex> lock(mutex_);
    bool replaced = !last_.empty() && !now.empty() && now != last_;
    if (!now.empty()) last_ = std::move(now);
    return replaced;
}
