/*
 * Stores one request's fields for the handlers. Each Request setter does nothing while the request
 * is read-only and otherwise marks it modified, which tells the interceptor to send the new URL,
 * method, headers and post data on.
 */
#include "chromium/Request.h"

namespace chromium {

Request::Request(std::string url, std::string method, HeaderMap headers, ResourceType type, bool readOnly)
    : url_(std::move(url)), method_(std::move(method)), headers_(std::move(headers)), type_(type), readOnly_(readOnly) {}

void Request::SetURL(const std::string& url) {
    if (readOnly_) return;
    url_ = url;
    modified_ = true;
}

void Request::SetMethod(const std::string& method) {
    if (readOnly_) return;
    method_ = method;
    modified_ = true;
}

void Request::SetPostData(const std::string& data) {
    if (readOnly_) return;
    postData_ = data;
    modified_ = true;
}

void Request::SetHeaderMap(const HeaderMap& headers) {
    if (readOnly_) return;
    headers_ = headers;
    modified_ = true;
}

std::string Request::GetHeaderByName(const std::string& name) const {
    auto it = headers_.find(name);
    return it == headers_.end() ? std::string() : it->second;
}

void Request::SetHeaderByName(const std::string& name, const std::string& value, bool overwrite) {
    if (readOnly_) return;
    // With overwrite, erasing by name drops every existing entry of that name before the one new
    // value goes in; without it, a present name leaves both the map and modified_ untouched.
    if (headers_.count(name)) {
        if (!overwrite) return;
        headers_.erase(name);
    }
    headers_.emplace(name, value);
    modified_ = true;
}

void Request::SetFlags(int flags) {
    if (readOnly_) return;
    flags_ = flags;
    modified_ = true;
}

void Response::SetHeaderByName(const std::string& name, const std::string& value, bool overwrite) {
    if (headers_.count(name)) {
        if (!overwrite) return;
        headers_.erase(name);
    }
    headers_.emplace(name, value);
}

}  // namespace chromium
