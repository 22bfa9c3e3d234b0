/*
 * Builds the web-element page script and reads its answer. AnchorInjectionScript first records
 * each element matched by the selectors. It then points selected links at the web-element marker
 * host with "?id=vlx_N" and the token fragment, or wraps other elements in such a link. Same-page
 * link targets get a tiny anchor of their own. ReadAnchorInjectionAnswer sorts the DevTools reply
 * into a status and pulls out the document fields and the elements list.
 * AnchorInjectionErrorLogLine gives the line for a failed status.
 */
#include "page_scripts/AnchorInjection.h"

#include "common/Text.h"
#include "page_scripts/AnswerJson.h"
#include "page_scripts/MarkerGuard.h"
#include "markers/MarkerHosts.h"

// The pieces join without separators; each C++ line holds one statement of the page script.
std::string AnchorInjectionScript(const std::vector<std::string>& selectors, std::string_view token) {
    // Selectors become a JS array literal of their QuoteJsString forms joined by commas; no
    // selectors give "[]", and the loop then finds nothing.
    std::string array = "[";
    for (size_t i = 0; i < selectors.size(); ++i) array += (i ? "," : "") + QuoteJsString(selectors[i]);
    array += "]";
    // The base URL and token fragment are quoted once and spliced into both href setters below, so
    // rewritten links and wrapper links share one format.
    const std::string url = QuoteJsString(MarkerBaseUrl(kWebElementMarkerHost));
    const std::string fragment = QuoteJsString(MarkerFragment(token));
    // In the script, a selector that querySelectorAll rejects is skipped by its catch. An element
    // already seen, or inside a data-pdf-bookmark element, is skipped, so N numbers only recorded
    // elements. w applies toWellFormed where the engine has it. An inline element is wrapped as
    // inline-block. A rewrite that throws still keeps its record. contentHeight is the larger
    // scrollHeight of the root and the body.
    return "(function(){var S=" + array + ";" +
           R"JS(var w=function(t){return (typeof t==='string'&&t.toWellFormed)?t.toWellFormed():t;};)JS"
           // Cut by code points, so a cut never leaves half a surrogate pair.
           R"JS(var cut=function(t,n){var a=Array.from(w(t));return a.length>n?a.slice(0,n).join(''):a.join('');};)JS"
           R"JS(var st=document.createElement('style');)JS"
           R"JS(st.textContent='.pdf-bookmark{text-decoration:none!important;color:inherit!important;outline:none!important;}';)JS"
           R"JS((document.head||document.documentElement).appendChild(st);)JS"
           R"JS(var seen=new Set(),items=[],n=0;)JS"
           R"JS(S.forEach(function(sel){)JS"
           R"JS(var els;try{els=document.querySelectorAll(sel);}catch(e){return;})JS"
           R"JS(for(var i=0;i<els.length;i++){)JS"
           R"JS(var el=els[i];)JS"
           R"JS(if(seen.has(el)||el.closest('[data-pdf-bookmark]'))continue;)JS"
           R"JS(seen.add(el);)JS"
           R"JS(var r={anchorId:'vlx_'+(n++),selector:w(sel),id:w(el.getAttribute('id')||''),)JS"
           R"JS(text:cut((el.innerText||el.textContent||'').trim(),500),tagName:el.tagName,)JS"
           R"JS(outerHTML:cut(el.outerHTML||'',2000),cssClassName:typeof el.className==='string'?w(el.className):''};)JS"
           R"JS(if(el.tagName==='A'){var raw=el.getAttribute('href')||'';r.originalHref=w(raw.charAt(0)==='#'?raw:(el.href||raw));})JS"
           R"JS(items.push({el:el,rec:r});)JS"
           R"JS(}});)JS" +
           // After the records, which keep a selected link's own address as it was.
           MarkerGuardStatement(token) +
           R"JS(var out=[],targets=[];)JS"
           R"JS(items.forEach(function(it){)JS"
           R"JS(var el=it.el,r=it.rec;)JS"
           R"JS(try{)JS"
           R"JS(if(el.tagName==='A'){)JS"
           R"JS(if(r.originalHref.charAt(0)==='#')targets.push(r.originalHref.substring(1));)JS"
           R"JS(el.setAttribute('href',)JS" + url + R"JS(+'?id='+r.anchorId+)JS" + fragment + R"JS();)JS"
           R"JS(el.setAttribute('data-pdf-bookmark',r.anchorId);)JS"
           R"JS(}else{)JS"
           R"JS(var d=getComputedStyle(el).display;if(d==='inline')d='inline-block';)JS"
           R"JS(var a=document.createElement('a');)JS"
           R"JS(a.setAttribute('href',)JS" + url + R"JS(+'?id='+r.anchorId+)JS" + fragment + R"JS();)JS"
           R"JS(a.className='pdf-bookmark';a.style.display=d;a.setAttribute('data-pdf-bookmark',r.anchorId);)JS"
           R"JS(el.parentNode.insertBefore(a,el);a.appendChild(el);)JS"
           R"JS(})JS"
           R"JS(}catch(e){})JS"
           R"JS(out.push(r);)JS"
           R"JS(});)JS"
           R"JS(targets.forEach(function(id){)JS"
           R"JS(var t=document.getElementById(id);if(!t)return;)JS"
           R"JS(var a=document.createElement('a');a.setAttribute('href','#'+id);a.textContent='\u00a0';)JS"
           R"JS(a.setAttribute('data-pdf-bookmark','');)JS"
           R"JS(a.setAttribute('style','font-size:1px;line-height:1px;color:transparent;text-decoration:none;pointer-events:none;');)JS"
           R"JS(t.insertBefore(a,t.firstChild);)JS"
           R"JS(});)JS"
           R"JS(var m=function(k){var e=document.querySelector('meta[name="'+k+'"]');return e?w(e.getAttribute('content')||''):'';};)JS"
           R"JS(var de=document.documentElement,b=document.body;)JS"
           R"JS(return JSON.stringify({docTitle:w(document.title||''),docDescription:m('description'),docKeywords:m('keywords'),)JS"
           R"JS(contentHeight:Math.max(de?de.scrollHeight:0,b?b.scrollHeight:0),elements:out});)JS"
           R"JS(})())JS";
}

std::string AnchorInjectionStartLogLine(std::size_t selectorCount) {
    return "[PdfClient] Injecting anchors for " + std::to_string(selectorCount) + " selector(s)...";
}

// Checks run from outermost to innermost, each returning at once: failed call, non-object answer,
// missing result object, then value text that is unusable.
AnchorInjectionAnswer ReadAnchorInjectionAnswer(bool callSucceeded, const nlohmann::json& answer) {
    AnchorInjectionAnswer out;
    if (!callSucceeded) {
        out.status = AnchorAnswerStatus::CallFailed;
        return out;
    }
    if (!answer.is_object()) {
        out.status = AnchorAnswerStatus::EmptyResult;
        return out;
    }
    const auto result = answer.find("result");
    if (result == answer.end() || !result->is_object()) {
        out.status = AnchorAnswerStatus::NoResult;
        return out;
    }
    // ParseFailed is set ahead so both early returns below report it; only a parsed object reaches
    // Ok.
    out.status = AnchorAnswerStatus::ParseFailed;
    const auto text = result->find("value");
    if (text == result->end() || !text->is_string()) return out;
    // The script returns JSON.stringify text, so the value is a string, parsed here under the
    // depth limit.
    auto value = answer_json::Parse(text->get_ref<const std::string&>());
    if (!value || !value->is_object()) return out;
    out.status = AnchorAnswerStatus::Ok;
    out.docTitle = answer_json::Text(*value, "docTitle").value_or("");
    out.docDescription = answer_json::Text(*value, "docDescription").value_or("");
    out.docKeywords = answer_json::Text(*value, "docKeywords").value_or("");
    if (auto height = value->find("contentHeight"); height != value->end())
        out.contentHeightPx = answer_json::AsInt(*height).value_or(0);
    if (auto elements = value->find("elements"); elements != value->end() && elements->is_array())
        out.elementsJson = elements->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return out;
}

std::string AnchorInjectionErrorLogLine(AnchorAnswerStatus status) {
    switch (status) {
        case AnchorAnswerStatus::CallFailed: return "[PdfClient] Anchor injection DevTools call failed.";
        case AnchorAnswerStatus::EmptyResult: return "[PdfClient] Anchor injection returned empty result.";
        case AnchorAnswerStatus::ParseFailed: return "[PdfClient] Anchor injection: failed to parse JS result.";
        case AnchorAnswerStatus::NoResult:
        case AnchorAnswerStatus::Ok: break;
    }
    return "";
}
