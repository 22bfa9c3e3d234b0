#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace chromium {

class App;
class Browser;
class Client;
class Frame;
class Request;
class Response;
class RequestContext;

using BrowserPtr = std::shared_ptr<Browser>;
using FramePtr = std::shared_ptr<Frame>;
using RequestPtr = std::shared_ptr<Request>;
using ResponsePtr = std::shared_ptr<Response>;

// Values and dictionaries (extra information, DevTools parameters): JSON values.
using DictionaryValue = nlohmann::json;

// Header names to values; a name may occur more than once. Names are compared exactly.
using HeaderMap = std::multimap<std::string, std::string>;

// Log severities, in the numbering the conversion settings use.
enum LogSeverity {
    LOGSEVERITY_DEFAULT = 0,
    LOGSEVERITY_VERBOSE = 1,
    LOGSEVERITY_DEBUG = LOGSEVERITY_VERBOSE,
    LOGSEVERITY_INFO = 2,
    LOGSEVERITY_WARNING = 3,
    LOGSEVERITY_ERROR = 4,
    LOGSEVERITY_FATAL = 5,
    LOGSEVERITY_DISABLE = 99,
};

enum State { STATE_DEFAULT = 0, STATE_ENABLED = 1, STATE_DISABLED = 2 };

// How a render process ended (OnRenderProcessTerminated).
enum TerminationStatus {
    TS_ABNORMAL_TERMINATION = 0,
    TS_PROCESS_WAS_KILLED = 1,
    TS_PROCESS_CRASHED = 2,
    TS_PROCESS_OOM = 3,
    TS_LAUNCH_FAILED = 4,
    TS_INTEGRITY_FAILURE = 5,
};

enum ResourceType {
    RT_MAIN_FRAME = 0,
    RT_SUB_FRAME = 1,
    RT_STYLESHEET = 2,
    RT_SCRIPT = 3,
    RT_IMAGE = 4,
    RT_FONT_RESOURCE = 5,
    RT_SUB_RESOURCE = 6,
    RT_OBJECT = 7,
    RT_MEDIA = 8,
    RT_WORKER = 9,
    RT_SHARED_WORKER = 10,
    RT_PREFETCH = 11,
    RT_FAVICON = 12,
    RT_XHR = 13,
    RT_PING = 14,
    RT_SERVICE_WORKER = 15,
    RT_CSP_REPORT = 16,
    RT_PLUGIN_RESOURCE = 17,
    RT_NAVIGATION_PRELOAD_MAIN_FRAME = 19,
    RT_NAVIGATION_PRELOAD_SUB_FRAME = 20,
};

// Request flags (only the cache flag has an effect in this layer, see Request).
enum UrlRequestFlags {
    UR_FLAG_NONE = 0,
    UR_FLAG_SKIP_CACHE = 1 << 0,
    UR_FLAG_ONLY_FROM_CACHE = 1 << 1,
    UR_FLAG_DISABLE_CACHE = 1 << 2,
};

// What OnBeforeResourceLoad decides.
enum ReturnValue { RV_CANCEL = 0, RV_CONTINUE = 1, RV_CONTINUE_ASYNC = 2 };

// An ARGB colour as one number: 0xAARRGGBB.
using Color = uint32_t;
constexpr Color ColorSetARGB(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
    return (Color(a) << 24) | (Color(r) << 16) | (Color(g) << 8) | Color(b);
}

// Per-browser settings, fixed at creation.
struct BrowserSettings {
    // STATE_DISABLED turns page scripts off in every frame (DevTools evaluation still works).
    State javascript = STATE_DEFAULT;
    // Behind the page where it paints no background of its own. Fully opaque: that colour.
    // Alpha 0 (the default): transparent, so a screenshot keeps the alpha channel. Printing is
    // not affected (the paper is white).
    Color background_color = 0;
    // Which requests reach GetResourceRequestHandler: false, documents only (every navigation of
    // every frame still reaches OnBeforeBrowse); true, every request of the page. Set it only
    // when the client needs to see sub-resources: every intercepted request costs a round trip.
    bool intercept_all_requests = false;
    // The first view in CSS pixels: it is the page's viewport. A 1-pixel tall view is valid;
    // Browser::SetViewSize changes it later.
    int view_width = 800;
    int view_height = 600;
};

}  // namespace chromium
