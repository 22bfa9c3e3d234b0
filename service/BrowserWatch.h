#pragma once

#include <mutex>
#include <set>

// The host library does not say when its browser is replaced; the service sees it as a new
// browser process among its children where the old one is gone.
class BrowserWatch {
public:
    // True when the browser seen now is not the one seen last time.
    bool Replaced();

private:
    std::mutex mutex_;
    std::set<int> last_;
};
