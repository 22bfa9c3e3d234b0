#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Escapes UTF-8 text for a place between double quotes in a script or a JSON document.
// Byte by byte: \t \n \r \" \\, other bytes below 0x20 as \u00XX; everything else unchanged.
std::string EscapeJsString(std::string_view text);
// EscapeJsString(text) between double quotes: a script or JSON string literal.
std::string QuoteJsString(std::string_view text);

// printf "%.6g", independent of the process locale.
std::string FormatReal(double value);

// A fresh random GUID as "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (upper-case, no braces).
std::string NewGuidText();

// RFC 4648 with "=" padding and no line breaks.
std::string Base64Encode(std::string_view bytes);
// Skips characters outside the alphabet; the first "=" ends decoding.
std::string Base64Decode(std::string_view text);

// The URL with the password of its user information replaced by "***", for log lines and
// messages ("http://user:***@host/"); other URLs unchanged.
std::string MaskUrlPassword(std::string_view url);

// Every URL in a free text (a message, a report) masked like MaskUrlPassword: wherever a
// "scheme://" is followed by user information with a password before the host.
std::string MaskUrlPasswordsInText(std::string_view text);

// The text with every byte that is not part of a well-formed UTF-8 sequence replaced by
// U+FFFD (one per maximal ill-formed part, as the WHATWG decoder does): what a JSON reader
// accepts. Well-formed text comes back unchanged.
std::string ValidUtf8(std::string_view text);

// "file://" and the absolute path, with every byte that a URL would read otherwise ("#", "?",
// "%", blanks, controls, non-ASCII) percent-encoded, so the URL names exactly that file.
std::string FileUrlFromPath(std::string_view absolutePath);

// The value of a hexadecimal digit (either case), or -1.
int HexDigitValue(char c);

// "%XX" escapes decoded to their bytes; a malformed escape is kept as written.
std::string PercentDecode(std::string_view text);

// ASCII lower-casing; other bytes unchanged.
std::string AsciiLower(std::string_view text);
bool StartsWith(std::string_view text, std::string_view prefix);
bool EndsWith(std::string_view text, std::string_view suffix);
