#pragma once

#include <string>

#include "chromium/Types.h"

namespace chromium {

// One request of a page, as the request handlers see it. Writable only where the handler may
// change it (OnBeforeResourceLoad); elsewhere IsReadOnly() is true and setters do nothing.
class Request {
public:
    Request(std::string url, std::string method, HeaderMap headers, ResourceType type, bool readOnly);

    bool IsReadOnly() const { return readOnly_; }
    std::string GetURL() const { return url_; }
    void SetURL(const std::string& url);
    std::string GetMethod() const { return method_; }
    void SetMethod(const std::string& method);
    std::string GetPostData() const { return postData_; }
    void SetPostData(const std::string& data);
    void GetHeaderMap(HeaderMap& headers) const { headers = headers_; }
    void SetHeaderMap(const HeaderMap& headers);
    std::string GetHeaderByName(const std::string& name) const;
    // Replaces every header of that name when `overwrite`, else adds one only when absent.
    void SetHeaderByName(const std::string& name, const std::string& value, bool overwrite);
    // UR_FLAG_DISABLE_CACHE and UR_FLAG_SKIP_CACHE are sent as "Cache-Control: no-cache" (the
    // network stack then bypasses its cache); other flags have no effect.
    int GetFlags() const { return flags_; }
    void SetFlags(int flags);
    ResourceType GetResourceType() const { return type_; }

    // For the layer.
    void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
    void SetPostDataUnchecked(std::string data) { postData_ = std::move(data); }
    bool Modified() const { return modified_; }

private:
    std::string url_;
    std::string method_;
    std::string postData_;
    HeaderMap headers_;
    ResourceType type_;
    int flags_ = UR_FLAG_NONE;
    bool readOnly_;
    bool modified_ = false;
};

// The response a resource handler gives.
class Response {
public:
    int GetStatus() const { return status_; }
    void SetStatus(int status) { status_ = status; }
    std::string GetStatusText() const { return statusText_; }
    void SetStatusText(const std::string& text) { statusText_ = text; }
    std::string GetMimeType() const { return mimeType_; }
    void SetMimeType(const std::string& mimeType) { mimeType_ = mimeType; }
    std::string GetCharset() const { return charset_; }
    void SetCharset(const std::string& charset) { charset_ = charset; }
    void GetHeaderMap(HeaderMap& headers) const { headers = headers_; }
    void SetHeaderMap(const HeaderMap& headers) { headers_ = headers; }
    void SetHeaderByName(const std::string& name, const std::string& value, bool overwrite);

private:
    int status_ = 200;
    std::string statusText_;
    std::string mimeType_;
    std::string charset_;
    HeaderMap headers_;
};

}  // namespace chromium
