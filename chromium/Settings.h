#pragma once

#include <cstdint>
#include <string>

#include "chromium/Types.h"

namespace chromium {

// Process-wide settings, read by Initialize.
struct Settings {
    // The browser binary; empty: $VELLIX_BROWSER, then Debian's locations.
    std::string browser_path;
    // The profile folder when the command line has no "user-data-dir" (then also the folder of
    // the launch preferences). Empty with no "user-data-dir": a temporary folder, removed at
    // Shutdown.
    std::string root_cache_path;
    // The browser's own log file ("--log-file") and severity; LOGSEVERITY_DEFAULT means warning,
    // LOGSEVERITY_DISABLE turns the browser's log off. The browser's standard error is appended to
    // the same file (or discarded without one).
    std::string log_file;
    int log_severity = LOGSEVERITY_DEFAULT;
    // How long Initialize waits for the browser's first DevTools answer.
    int startup_timeout_ms = 30000;

    // "--no-sandbox" (the browser cannot start as root with its sandbox).
    bool no_sandbox = true;
    // Accepted for the engine's settings record; they change nothing here: the browser is always
    // headless and windowless, starts its own subprocesses and brings its own resources and
    // locales.
    bool windowless_rendering_enabled = true;
    bool command_line_args_disabled = false;
    std::string browser_subprocess_path;
    std::string resources_dir_path;
    std::string locales_dir_path;
};

// The window of a new browser. Browsers are always windowless here; kept so that creation
// code reads as usual.
struct WindowInfo {
    bool windowless_rendering_enabled = true;
    int runtime_style = 0;
    void SetAsWindowless() { windowless_rendering_enabled = true; }
};

// An ARGB colour as one number: 0xAARRGGBB.
using Color = uint32_t;
constexpr Color ColorSetARGB(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
    return (Color(a) << 24) | (Color(r) << 16) | (Color(g) << 8) | Color(b);
}

// Per-browser settings.
struct BrowserSettings {
    int windowless_frame_rate = 30;  // accepted; headless paints on demand
    // STATE_DISABLED turns page scripts off in every frame (DevTools evaluation still works).
    State javascript = STATE_DEFAULT;
    // Behind the page where it paints no background of its own. Fully opaque: that colour.
    // Alpha 0 (the default, as for any windowless browser): transparent, so a screenshot keeps
    // the alpha channel. Printing is not affected (the paper is white).
    Color background_color = 0;
    // Which requests reach GetResourceRequestHandler: false, documents only (every navigation of
    // every frame still reaches OnBeforeBrowse); true, every request of the page. Set it only
    // when the client needs to see sub-resources: every intercepted request costs a round trip.
    bool intercept_all_requests = false;
};

}  // namespace chromium
