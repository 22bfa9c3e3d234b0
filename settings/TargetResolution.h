#pragma once

#include <string>
#include <string_view>

#include "settings/ConversionSettings.h"

// Turns a target without scheme into a URL: drive-letter and absolute POSIX paths, and
// relative paths naming an existing file, become file URLs; anything else gets "https://".
std::string ResolveScheme(const std::string& url);

// The URL and output checks; logs the refusal and returns false.
bool CheckTarget(const std::string& url, const std::string& output, bool htmlOnly);

bool IsFileUrl(std::string_view text);
// The browser's own pages (chrome:, chrome-untrusted:, devtools:, view-source:,
// chrome-extension:): they show the browser's command line, paths and local files, so they are
// refused wherever local files are.
bool IsInternalSchemeUrl(std::string_view text);
// What local files being disabled refuses: file URLs and the browser's own pages.
bool IsLocalFileOrInternalUrl(std::string_view text);
bool IsHttpUrl(std::string_view text);

// True for every spelling of a loopback or unspecified host a browser would reach
// (localhost, *.localhost, 127/8 in any numeric IPv4 form, ::1, ::, IPv4-mapped loopback).
bool IsLocalHostUrl(std::string_view text);
// The same test on a bare host (brackets allowed, no port).
bool IsLocalHostName(std::string_view host);

std::string InsertBaseTag(const std::string& html, const std::string& baseUrl);

// The reader's target rules after the numeric checks: CheckTarget, local files, localhost,
// and the HTML string served for an HTTP base URL. False after one error line.
bool ApplyTargetRules(ConversionSettings& settings);
