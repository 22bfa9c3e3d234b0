#include "page_scripts/BookmarkScript.h"

#include "common/Text.h"
#include "markers/MarkerHosts.h"
#include "page_scripts/AnswerJson.h"
#include "page_scripts/MarkerGuard.h"

// The pieces join without separators; each C++ line holds one statement of the page script.
// Every heading is read (text, level, position) before any link is added: a read of layout
// after a change would lay the page out again, once per heading.
std::string BookmarkLinksScript(const std::vector<std::string>& selectors, std::string_view token) {
    std::string list;
    for (size_t i = 0; i < selectors.size(); ++i) list += std::string(i ? "," : "") + QuoteJsString(selectors[i]);
    const std::string url = QuoteJsString(MarkerBaseUrl(kBookmarkMarkerHost));
    return "(function(){var S=[" + list + "];" + MarkerGuardStatement(token) +
           // An invalid selector is named in the answer and left out of the group.
           R"JS(var ok=[],bad=[],probe=document.createDocumentFragment();)JS"
           R"JS(S.forEach(function(s){try{probe.querySelector(s);ok.push(s);}catch(e){bad.push(s);}});)JS"
           R"JS(var els=[];)JS"
           R"JS(if(ok.length){try{els=document.querySelectorAll(ok.join(', '));}catch(e){bad=S.slice();}})JS"
           R"JS(var found=[];)JS"
           R"JS(for(var i=0;i<els.length;i++){)JS"
           R"JS(var el=els[i];)JS"
           // A no-break space between words is a space; the lone one of an injected anchor
           // sits at an end and goes with the trim.
           R"JS(var t=(el.innerText||'').replace(/[\s\u00a0]+/g,' ').trim();)JS"
           R"JS(if(!t)continue;)JS"
           R"JS(var lv=0;)JS"
           R"JS(for(var k=0;k<S.length;k++){try{if(el.matches(S[k])){lv=k;break;}}catch(e){}})JS"
           R"JS(var st=false;try{st=getComputedStyle(el).position==='static';}catch(e){})JS"
           R"JS(found.push([el,i,t,lv,st]);)JS"
           R"JS(})JS"
           R"JS(var L=[];)JS"
           R"JS(found.forEach(function(f){)JS"
           R"JS(var el=f[0],t=f[2];)JS"
           R"JS(if(f[4])try{el.style.position='relative';}catch(e){})JS"
           R"JS(var a=document.createElement('a');)JS"
           R"JS(a.setAttribute('data-pdf-bookmark','');)JS"
           R"JS(a.setAttribute('style','position:absolute;top:0;left:0;width:1px;height:1px;overflow:hidden;font-size:1px;)JS"
           R"JS(line-height:1px;color:#FFFFFF00;text-decoration:none;');)JS"
           // Lone surrogates would make encodeURIComponent throw and end the loop.
           R"JS(a.setAttribute('href',)JS" + url +
           R"JS(+'?id='+f[1]+'&text='+encodeURIComponent(t.toWellFormed?t.toWellFormed():t)+)JS" +
           QuoteJsString(MarkerFragment(token)) + R"JS();)JS"
           R"JS(a.appendChild(document.createTextNode('\u00a0'));)JS"
           R"JS(el.appendChild(a);)JS"
           R"JS(L.push([f[1],f[3]]);)JS"
           R"JS(});)JS"
           R"JS(return {levels:L,invalid:bad};})();)JS";
}

std::string BookmarkLinksStartLogLine(std::size_t selectorCount) {
    return "[PdfClient] Injecting bookmark links for " + std::to_string(selectorCount) + " selector(s)...";
}

std::string InvalidBookmarkSelectorLogLine(const std::string& selector) {
    return "[PdfClient] Bookmark selector skipped, it is not valid CSS: " + selector;
}

BookmarkAnswer ReadBookmarkAnswer(bool success, const nlohmann::json& answer) {
    BookmarkAnswer out;
    auto value = success ? answer_json::Value(answer) : std::nullopt;
    if (!value || !value->is_object()) return out;
    if (auto invalid = value->find("invalid"); invalid != value->end() && invalid->is_array())
        for (const auto& selector : *invalid)
            if (selector.is_string()) out.invalidSelectors.push_back(selector.get<std::string>());
    auto levels = value->find("levels");
    if (levels == value->end() || !levels->is_array()) return out;
    for (const auto& pair : *levels) {
        if (!pair.is_array() || pair.size() != 2) continue;
        auto index = answer_json::AsInt(pair[0]);
        auto level = answer_json::AsInt(pair[1]);
        if (index && level && *index >= 0 && *level >= 0) out.levels[std::to_string(*index)] = *level;
    }
    return out;
}
