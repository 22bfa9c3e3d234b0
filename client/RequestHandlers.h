#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "chromium/Client.h"
#include "client/RequestRules.h"
#include "log/LogContext.h"

// The per-request handlers the client hands the browser. Each is small, holds what it was
// created with and never changes afterwards.

// Cancels the request (it fails with ERR_BLOCKED_BY_CLIENT) after an error line.
class PdfBlockRequestHandler : public chromium::ResourceRequestHandler {
public:
    explicit PdfBlockRequestHandler(LogContextPtr logContext) : logContext_(std::move(logContext)) {}
    chromium::ReturnValue OnBeforeResourceLoad(chromium::BrowserPtr browser, chromium::FramePtr frame,
                                               chromium::RequestPtr request,
                                               std::shared_ptr<chromium::Callback> callback) override;

private:
    LogContextPtr logContext_;
};

// Puts its headers into the request, each replacing the request's headers of exactly that
// name. A scrubbing handler instead removes the listed (name, value) pairs wherever a request
// still carries them (names in any letter case): what a redirect to another origin would
// otherwise take along.
class PdfHeadersRequestHandler : public chromium::ResourceRequestHandler {
public:
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    PdfHeadersRequestHandler(InjectedHeaders headers, LogContextPtr logContext)
        : headers_(std::move(headers)), logContext_(std::move(logContext)) {}
    static std::shared_ptr<PdfHeadersRequestHandler> Scrubber(Pairs scrubbed, LogContextPtr logContext);

    chromium::ReturnValue OnBeforeResourceLoad(chromium::BrowserPtr browser, chromium::FramePtr frame,
                                               chromium::RequestPtr request,
                                               std::shared_ptr<chromium::Callback> callback) override;
    const InjectedHeaders& Headers() const { return headers_; }

private:
    InjectedHeaders headers_;
    Pairs scrubbed_;
    LogContextPtr logContext_;
};

// Makes the request skip the HTTP cache: documents by "Cache-Control: no-cache", other
// requests by the disable-cache flag.
class PdfCacheBypassRequestHandler : public chromium::ResourceRequestHandler {
public:
    chromium::ReturnValue OnBeforeResourceLoad(chromium::BrowserPtr browser, chromium::FramePtr frame,
                                               chromium::RequestPtr request,
                                               std::shared_ptr<chromium::Callback> callback) override;
};

// Answers the request with the caller's HTML string instead of the network.
class PdfServeHtmlStringRequestHandler : public chromium::ResourceRequestHandler {
public:
    explicit PdfServeHtmlStringRequestHandler(std::string html) : html_(std::move(html)) {}
    std::shared_ptr<chromium::ResourceHandler> GetResourceHandler(chromium::BrowserPtr browser,
                                                                  chromium::FramePtr frame,
                                                                  chromium::RequestPtr request) override;

private:
    std::string html_;
};

// The response made of the HTML string: 200, text/html, utf-8, the string's bytes.
class HtmlStringResourceHandler : public chromium::ResourceHandler {
public:
    explicit HtmlStringResourceHandler(std::string html) : html_(std::move(html)) {}
    bool Open(chromium::RequestPtr request, bool& handleRequest) override;
    void GetResponseHeaders(chromium::ResponsePtr response, int64_t& responseLength, std::string& redirectUrl) override;
    bool Read(void* dataOut, int bytesToRead, int& bytesRead) override;

private:
    std::string html_;
    size_t offset_ = 0;
};
