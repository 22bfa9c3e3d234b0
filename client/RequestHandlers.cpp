/*
 * Implements the handlers the client gives the browser for single requests. The blocker logs the
 * request and cancels it. The header handler first writes its injected headers and then removes
 * its scrubbed pairs. The cache-bypass handler marks each request according to its resource type.
 * The HTML-string handler gives each request a new resource handler that streams the string. Each
 * handler only reads what it was built with, except the resource handler, whose read offset moves
 * forward with each Read.
 */
#include "client/RequestHandlers.h"

#include <algorithm>
#include <cstring>

#include "chromium/Request.h"
#include "common/Text.h"
#include "log/EngineLog.h"

chromium::ReturnValue PdfBlockRequestHandler::OnBeforeResourceLoad(chromium::BrowserPtr, chromium::FramePtr,
                                                                   chromium::RequestPtr request,
                                                                   std::shared_ptr<chromium::Callback>) {
    // The URL goes through MaskUrlPassword before it is logged, so a password in its userinfo does
    // not reach the log.
    EngineLog::Error(*logContext_, "[PdfClient] Blocked request: " + MaskUrlPassword(request->GetURL()));
    return chromium::RV_CANCEL;
}

// A scrubber is built with an empty injected set. The inject loop in OnBeforeResourceLoad
// therefore does nothing, and only the scrub loop acts.
std::shared_ptr<PdfHeadersRequestHandler> PdfHeadersRequestHandler::Scrubber(Pairs scrubbed, LogContextPtr logContext) {
    auto handler = std::make_shared<PdfHeadersRequestHandler>(InjectedHeaders{}, std::move(logContext));
    handler->scrubbed_ = std::move(scrubbed);
    return handler;
}

chromium::ReturnValue PdfHeadersRequestHandler::OnBeforeResourceLoad(chromium::BrowserPtr, chromium::FramePtr,
                                                                     chromium::RequestPtr request,
                                                                     std::shared_ptr<chromium::Callback>) {
    // A read-only request cannot take new headers, so it is logged and goes on unchanged.
    if (request->IsReadOnly()) {
        EngineLog::Error(*logContext_, "[PdfHeaders] Request is read-only, cannot inject headers for: " +
                                           MaskUrlPassword(request->GetURL()));
        return chromium::RV_CONTINUE;
    }
    chromium::HeaderMap headers;
    request->GetHeaderMap(headers);
    bool changed = false;
    // Erasing by the exact name before emplacing means the injected value replaces the request's
    // own header of that name. Any non-empty injected set marks the request as changed.
    for (const auto& [name, value] : headers_) {
        headers.erase(name);
        headers.emplace(name, value);
        changed = true;
    }
    for (const auto& [name, value] : scrubbed_) {
        const std::string lower = AsciiLower(name);
        for (auto it = headers.begin(); it != headers.end();) {
            // Both the value and the name (in any letter case) must match. A header of the same
            // name carrying another value, such as a cookie the page set itself, stays on the
            // request.
            if (it->second == value && AsciiLower(it->first) == lower) {
                it = headers.erase(it);
                changed = true;
            } else {
                ++it;
            }
        }
    }
    // An untouched request continues as it came.
    if (changed) request->SetHeaderMap(headers);
    return chromium::RV_CONTINUE;
}

chromium::ReturnValue PdfCacheBypassRequestHandler::OnBeforeResourceLoad(chromium::BrowserPtr, chromium::FramePtr,
                                                                         chromium::RequestPtr request,
                                                                         std::shared_ptr<chromium::Callback>) {
    if (request->IsReadOnly()) return chromium::RV_CONTINUE;
    auto type = request->GetResourceType();
    // Documents get a request header, and every other resource type gets the disable-cache flag
    // instead.
    if (type == chromium::RT_MAIN_FRAME || type == chromium::RT_SUB_FRAME) {
        request->SetHeaderByName("Cache-Control", "no-cache", true);
    } else {
        request->SetFlags(request->GetFlags() | chromium::UR_FLAG_DISABLE_CACHE);
    }
    return chromium::RV_CONTINUE;
}

std::shared_ptr<chromium::ResourceHandler> PdfServeHtmlStringRequestHandler::GetResourceHandler(chromium::BrowserPtr,
                                                                                                chromium::FramePtr,
                                                                                                chromium::RequestPtr) {
    // A new resource handler for each request, so each response starts reading at offset 0.
    return std::make_shared<HtmlStringResourceHandler>(html_);
}

bool HtmlStringResourceHandler::Open(chromium::RequestPtr, bool& handleRequest) {
    // Setting handleRequest to true and returning true answers the request at once, with no
    // asynchronous wait.
    handleRequest = true;
    return true;
}

void HtmlStringResourceHandler::GetResponseHeaders(chromium::ResponsePtr response, int64_t& responseLength,
                                                   std::string&) {
    response->SetStatus(200);
    response->SetMimeType("text/html");
    response->SetCharset("utf-8");
    // The length given is the string's byte count, so the browser knows when the body is complete.
    responseLength = static_cast<int64_t>(html_.size());
}

bool HtmlStringResourceHandler::Read(void* dataOut, int bytesToRead, int& bytesRead) {
    bytesRead = 0;
    // Returning false with bytesRead at 0 ends the response. For a 10000-byte string read in
    // 4096-byte chunks, the reads return 4096, 4096 and 1808 bytes, and the fourth read returns
    // false.
    if (offset_ >= html_.size() || bytesToRead <= 0) return false;
    size_t count = std::min(static_cast<size_t>(bytesToRead), html_.size() - offset_);
    std::memcpy(dataOut, html_.data() + offset_, count);
    offset_ += count;
    bytesRead = static_cast<int>(count);
    return true;
}
