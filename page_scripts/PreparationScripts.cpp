/*
 * Builds the JavaScript texts that the client evaluates in the page: the startup script, a
 * window.status check, style injection, clicking or hiding elements by selector, an element's page
 * box and the document's metadata. Each setting or selector enters a script only through
 * QuoteJsString, so it arrives as a string literal. SelectorArray and the two selector scripts
 * share one wrapper that is split between them: the helper opens the function and the array, and
 * each caller closes both.
 */
#include "common/Text.h"
#include "common/Version.h"
#include "page_scripts/PageScripts.h"

namespace {

// Returns an unterminated prefix, "(function(){var sels=[" followed by the quoted selectors. The
// caller must append "]" and close the function. For no selectors the array is empty and forEach
// does nothing.
std::string SelectorArray(const std::vector<std::string>& selectors) {
    std::string out = "(function(){var sels=[";
    for (size_t i = 0; i < selectors.size(); ++i) {
        if (i) out += ",";
        out += QuoteJsString(selectors[i]);
    }
    return out;
}

}  // namespace

// The lazy observer comes first, then the start flag set to false with a start() method that sets
// it to true, which is what kManualStartExpression tests.
std::string BuildStartupScript(const ConversionSettings& settings) {
    std::string script = LazyObserverScript();
    script +=
        "window.startConversionWithVellix = false;\n"
        "window.vellix = {\n"
        "    start() {\n"
        "        window.startConversionWithVellix = true;\n"
        "    }\n"
        "};\n"
        "vellix.version = 'Vellix for .NET v" VELLIX_VERSION "';";
    // The caller's script comes after the start object, so it can already call start(). An empty
    // script adds nothing, not even the newline.
    if (!settings.startupScript.empty()) script += "\n" + settings.startupScript;
    return script;
}

std::string WindowStatusExpression(const std::string& windowStatus) {
    return "window.status === " + QuoteJsString(windowStatus);
}

std::string CustomCssScript(const std::string& css) {
    return "(function(){var __s=document.createElement('style');__s.textContent=" + QuoteJsString(css) +
           ";document.head.appendChild(__s);})();";
}

// Each selector runs in its own try, so an invalid selector that makes querySelectorAll throw
// skips only itself. Every match is clicked, not just the first.
std::string ClickElementsScript(const std::vector<std::string>& selectors) {
    return SelectorArray(selectors) +
           "];sels.forEach(function(s){try{var els=document.querySelectorAll(s);for(var i=0;i<els.length;i++)"
           "els[i].click();}catch(e){}});})();";
}

std::string HideElementsScript(const std::vector<std::string>& selectors) {
    return SelectorArray(selectors) +
           "];sels.forEach(function(s){try{var els=document.querySelectorAll(s);for(var i=0;i<els.length;i++)"
           "els[i].style.display='none';}catch(e){}});})();";
}

// getBoundingClientRect is relative to the viewport, so the scroll offsets are added to give
// document coordinates.
std::string ElementBoxScript(const std::string& selector) {
    return "(() => {"
           "  const el = document.querySelector(" + QuoteJsString(selector) + ");"
           "  if (!el) return null;"
           "  const r = el.getBoundingClientRect();"
           "  return { x: r.left + window.scrollX, y: r.top + window.scrollY,           width: r.width, height: r.height };"
           "})()";
}

std::string DocumentMetadataScript() {
    return "(function(){var m=function(n){var e=document.querySelector('meta[name=\"'+n+'\"]');"
           "return e?(e.getAttribute('content')||''):'';};"
           "return JSON.stringify({docTitle:document.title||'',docDescription:m('description'),"
           "docKeywords:m('keywords')});})()";
}
