#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace chromium {

// A headless page has nobody to answer its dialogs, and an open dialog holds the page (its
// scripts, its load, every evaluation) until it is answered; its own window.print() would start
// a print job that makes every later print fail. So every dialog is answered at once, as a
// reader who clicks OK would, and window.print() does nothing but tell the layer.

// The parameters of Page.handleJavaScriptDialog for a Page.javascriptDialogOpening event:
// alert, confirm and beforeunload are accepted, a prompt is accepted with its default text.
nlohmann::json DialogAnswer(const nlohmann::json& opening);

// "[chromium] Page dialog (<type>) answered at once, <answer>: <message>", the message cut to
// its first 100 characters, line breaks and other control bytes as blanks.
std::string DialogLogLine(const nlohmann::json& opening);

// The first `count` characters of UTF-8 text (a character is a lead byte and its continuation
// bytes), with every byte below 0x20 and DEL turned into a blank.
std::string TextExcerpt(std::string_view text, size_t count);

// The binding a page's window.print() calls, and the script that puts it in place in every new
// document before the page's own scripts.
inline constexpr const char* kPagePrintBinding = "__vellixPagePrint";
std::string PagePrintScript();
inline constexpr const char* kPagePrintLogLine =
    "[chromium] The page called window.print(); ignored, the page is printed by the conversion.";

}  // namespace chromium
