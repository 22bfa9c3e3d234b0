/*
 * Builds the JavaScript statement that strips the href from foreign marker links, and the log line
 * naming the token that statement keeps. The statement holds the token fragment as K and the three
 * marker hosts as H. It visits every element of the document, its open shadow roots and any frame
 * documents it can reach, then leaves a MutationObserver on each visited root for later insertions
 * and href changes.
 */
#include "page_scripts/MarkerGuard.h"

#include "common/Text.h"
#include "markers/MarkerHosts.h"

// The pieces join without separators; each C++ line holds one statement of the page script.
std::string MarkerGuardStatement(std::string_view token) {
    const std::string hosts = "[" + QuoteJsString(kContentEndMarkerHost) + "," + QuoteJsString(kWebElementMarkerHost) +
                              "," + QuoteJsString(kBookmarkMarkerHost) + "]";
    // An a or area on a marker host keeps its href only when the resolved hash equals K exactly.
    // With token abc, a link ending #abc stays, while #abcd or no fragment loses it. Both plain
    // and xlink hrefs are checked, and an address that URL cannot parse is left as it is.
    return "(function(){var K=" + QuoteJsString(MarkerFragment(token)) + ",H=" + hosts + ";" +
           R"JS(var X='http://www.w3.org/1999/xlink';)JS"
           // Resolved as the browser resolves it for the PDF (base element, case, trailing dot).
           R"JS(var disarm=function(e){)JS"
           R"JS(if(!e||e.nodeType!==1||(e.localName!=='a'&&e.localName!=='area'))return;)JS"
           R"JS([null,X].forEach(function(ns){)JS"
           R"JS(var v=e.getAttributeNS(ns,'href');if(v===null)return;)JS"
           R"JS(var u;try{u=new URL(v,e.baseURI);}catch(x){return;})JS"
           R"JS(if(H.indexOf(u.hostname.replace(/\.$/,''))>=0&&u.hash!==K)e.removeAttributeNS(ns,'href');)JS"
           R"JS(});};)JS"
           R"JS(var deep=function(n){if(n.nodeType!==1)return;disarm(n);)JS"
           R"JS(var l=n.querySelectorAll('a,area');for(var i=0;i<l.length;i++)disarm(l[i]);};)JS"
           // A page that took the observer away still has its links disarmed once.
           R"JS(var watch=function(root){try{)JS"
           R"JS(new MutationObserver(function(rs){rs.forEach(function(r){)JS"
           R"JS(if(r.type==='attributes'){if(r.attributeName==='href')disarm(r.target);})JS"
           R"JS(else r.addedNodes.forEach(deep);});}))JS"
           R"JS(.observe(root,{subtree:true,childList:true,attributes:true});}catch(x){}};)JS"
           R"JS(var visit=function(root){)JS"
           R"JS(var all=root.querySelectorAll('*');)JS"
           R"JS(for(var i=0;i<all.length;i++){var e=all[i];disarm(e);)JS"
           R"JS(if(e.shadowRoot)visit(e.shadowRoot);)JS"
           R"JS(if(/^(iframe|frame|object)$/.test(e.localName)){var d=null;try{d=e.contentDocument;}catch(x){})JS"
           R"JS(if(d&&d.documentElement)visit(d);}}watch(root);};)JS"
           R"JS(try{visit(document);}catch(x){})JS"
           R"JS(})();)JS";
}

std::string MarkerTokenLogLine(std::string_view token) {
    return "[PdfClient] Marker links of this conversion end in " + MarkerFragment(token) + ".";
}
