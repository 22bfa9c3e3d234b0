#include "page_scripts/LoginScripts.h"

#include "common/Text.h"

std::string LoginFillScript(const ConversionSettings& s) {
    std::string script = "(function(){";
    if (!s.loginUsernameSelector.empty())
        script += "var u=document.querySelector(" + QuoteJsString(s.loginUsernameSelector) + ");" +
                  "if(u){u.value=" + QuoteJsString(s.loginUsername) + ";}";
    if (!s.loginPasswordSelector.empty())
        script += "var p=document.querySelector(" + QuoteJsString(s.loginPasswordSelector) + ");" +
                  "if(p){p.value=" + QuoteJsString(s.loginPassword) + ";}";
    if (!s.loginSubmitSelector.empty())
        script += "var b=document.querySelector(" + QuoteJsString(s.loginSubmitSelector) + ");" + "if(b){b.click();}";
    return script + "})();";
}

std::string PostFormScript(const std::string& targetUrl, const std::map<std::string, std::string>& fields) {
    // UTF-8 whatever the current page's charset: the field values are UTF-8 text, and a legacy
    // charset would turn characters it lacks into entities.
    std::string script = "var __f=document.createElement('form');__f.method='POST';__f.acceptCharset='UTF-8';";
    script += "__f.action=" + QuoteJsString(targetUrl) + ";";
    // std::map<std::string, ...> orders keys by unsigned byte comparison.
    for (const auto& [name, value] : fields) {
        script += "var __i=document.createElement('input');__i.type='hidden';";
        script += "__i.name=" + QuoteJsString(name) + ";";
        script += "__i.value=" + QuoteJsString(value) + ";";
        // Through the prototypes: a field named "submit" or "appendChild" shadows the form's own.
        script += "Node.prototype.appendChild.call(__f,__i);";
    }
    return script + "document.body.appendChild(__f);HTMLFormElement.prototype.submit.call(__f);";
}

std::string PostFormLogLine(std::size_t fieldCount) {
    return "[PdfClient] POST via JS form with " + std::to_string(fieldCount) + " field(s).";
}
