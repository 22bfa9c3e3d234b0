#include "page_scripts/PageScripts.h"

// Installed at document start: counts what the page registers that scrolling could serve
// (intersection observers, root scroll listeners) and what it could not (other scroll,
// wheel and touch listeners), in window.__vlxLazy.
std::string LazyObserverScript() {
    return R"JS((function(){try{var L=window.__vlxLazy={io:0,scroll:0,inert:0};)JS"
           R"JS(var IO=window.IntersectionObserver;if(IO&&IO.prototype&&IO.prototype.observe){var o=IO.prototype.observe;)JS"
           R"JS(IO.prototype.observe=function(){L.io++;return o.apply(this,arguments);};})JS"
           R"JS(var root=function(t){return t===window||t===document||t===document.documentElement||t===document.body;};)JS"
           R"JS(var ET=EventTarget.prototype,add=ET.addEventListener;ET.addEventListener=function(type){)JS"
           R"JS(if((type==='scroll'||type==='scrollend')&&root(this))L.scroll++;)JS"
           R"JS(else if(type==='scroll'||type==='scrollend'||type==='wheel'||type==='mousewheel'||type==='touchmove')L.inert++;)JS"
           R"JS(return add.apply(this,arguments);};)JS"
           R"JS(var hook=function(obj){var d=obj&&Object.getOwnPropertyDescriptor(obj,'onscroll');if(!d||!d.set)return;)JS"
           R"JS(var set=d.set;Object.defineProperty(obj,'onscroll',{configurable:true,enumerable:d.enumerable,get:d.get,)JS"
           R"JS(set:function(v){if(v){if(root(this))L.scroll++;else L.inert++;}return set.call(this,v);}});};)JS"
           R"JS(hook(window);hook(Document.prototype);hook(HTMLElement.prototype);)JS"
           R"JS(if(window.HTMLBodyElement)hook(HTMLBodyElement.prototype);}catch(e){}})();)JS";
}
