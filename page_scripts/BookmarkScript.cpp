#include "page_scripts/BookmarkScript.h"

#include "common/Text.h"
#include "page_scripts/AnswerJson.h"
#include "page_scripts/MarkerHosts.h"

// The pieces join without separators; each C++ line holds one statement of the page script.
std::string BookmarkLinksScript(const std::vector<std::string>& selectors) {
    std::string group, list;
    for (size_t i = 0; i < selectors.size(); ++i) {
        group += (i ? ", " : "") + selectors[i];
        list += std::string(i ? "," : "") + QuoteJsString(selectors[i]);
    }
    const std::string url = QuoteJsString(MarkerBaseUrl(kBookmarkMarkerHost));
    return "(function(){var els=document.querySelectorAll(" + QuoteJsString(group) + ");" +
           "var S=[" + list + "];" +
           R"JS(var L=[];)JS"
           R"JS(for(var i=0;i<els.length;i++){)JS"
           R"JS(var el=els[i];)JS"
           // A no-break space between words is a space; the lone one of an injected anchor
           // sits at an end and goes with the trim.
           R"JS(var t=(el.innerText||'').replace(/[\s\u00a0]+/g,' ').trim();)JS"
           R"JS(if(!t)continue;)JS"
           R"JS(var lv=0;)JS"
           R"JS(for(var k=0;k<S.length;k++){try{if(el.matches(S[k])){lv=k;break;}}catch(e){}})JS"
           R"JS(try{if(getComputedStyle(el).position==='static')el.style.position='relative';}catch(e){})JS"
           R"JS(var a=document.createElement('a');)JS"
           R"JS(a.setAttribute('data-pdf-bookmark','');)JS"
           R"JS(a.setAttribute('style','position:absolute;top:0;left:0;width:1px;height:1px;overflow:hidden;font-size:1px;)JS"
           R"JS(line-height:1px;color:#FFFFFF00;text-decoration:none;');)JS"
           // Lone surrogates would make encodeURIComponent throw and end the loop.
           R"JS(a.setAttribute('href',)JS" + url +
           R"JS(+'?id='+i+'&text='+encodeURIComponent(t.toWellFormed?t.toWellFormed():t));)JS"
           R"JS(a.appendChild(document.createTextNode('\u00a0'));)JS"
           R"JS(el.appendChild(a);)JS"
           R"JS(L.push([i,lv]);)JS"
           R"JS(}return L;})();)JS";
}

std::string BookmarkLinksStartLogLine(std::size_t selectorCount) {
    return "[PdfClient] Injecting bookmark links for " + std::to_string(selectorCount) + " selector(s)...";
}

std::map<std::string, int> ReadBookmarkLevels(bool success, const nlohmann::json& answer) {
    std::map<std::string, int> levels;
    auto value = success ? answer_json::Value(answer) : std::nullopt;
    if (!value || !value->is_array()) return levels;
    for (const auto& pair : *value) {
        if (!pair.is_array() || pair.size() != 2) continue;
        auto index = answer_json::AsInt(pair[0]);
        auto level = answer_json::AsInt(pair[1]);
        if (index && level && *index >= 0 && *level >= 0) levels[std::to_string(*index)] = *level;
    }
    return levels;
}
