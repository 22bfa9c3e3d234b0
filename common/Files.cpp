#include "common/Files.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

bool WriteFileWhole(const std::string& path, std::string_view bytes) {
    static std::atomic<unsigned> counter{0};
    std::string temp = path + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    FILE* file = std::fopen(temp.c_str(), "wb");
    if (!file) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    ok = (std::fclose(file) == 0) && ok;
    ok = ok && std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) std::remove(temp.c_str());
    return ok;
}
