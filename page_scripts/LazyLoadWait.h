#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Waiting for what the lazy scroll pass started: images whose source was set or changed, or
// that were added, while it scrolled, and the background images of the elements it changed.

// The longest wait, whatever the conversion time-out leaves.
inline constexpr int kLazyLoadWaitCapMs = 15000;

// Starts recording the page's changes; put in front of the scroll script, in the same
// evaluation, so nothing the scroll triggers escapes it.
std::string LazyLoadTrackerScript();

// Async: stops recording and waits until every image and background image that started
// loading while recording has loaded or failed, at most `limitMs`. Returns {images,
// backgrounds, failed, pending, ms}. Evaluate awaiting the promise; read with ReadLazyLoadWait.
std::string LazyLoadWaitScript(int limitMs);

struct LazyLoadWait {
    int images = 0, backgrounds = 0, failed = 0, pending = 0, ms = 0;
};

// nullopt when the answer is not the script's object (no tracker, failed call).
std::optional<LazyLoadWait> ReadLazyLoadWait(const nlohmann::json& answer);

// The wait's limit: the cap, or half of what the conversion time-out leaves when that is less
// (the other half is for printing). `remainingMs` < 0: no conversion time-out.
int LazyLoadWaitLimitMs(long long remainingMs);

// "[PdfClient] Waiting up to 15000ms for the lazy loads the scroll started..."
std::string LazyLoadWaitStartLogLine(int limitMs);

// "[PdfClient] Lazy loads: 30 image(s), 0 background image(s); 0 failed, 0 still loading; 1480 ms"
// or, without a readable answer, "[PdfClient] Lazy loads: nothing to wait for (no answer)".
std::string LazyLoadWaitLogLine(const std::optional<LazyLoadWait>& wait);
