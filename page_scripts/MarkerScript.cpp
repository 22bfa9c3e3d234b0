/*
 * Builds the script that appends an invisible one-pixel link where the page's content flow ends,
 * and reads its answer back. The script runs the marker guard and the first-page rule, and answers
 * early for vertical writing modes. It then finds the lowest visible anchor of the flow, moves to
 * an element able to hold a block child, inserts the marker there and measures the painted space
 * still below it. That trail goes into the link's query in points, and markerBottom plus trailPx
 * from the answer gives the content height in CSS pixels through MarkerContentHeightPx.
 */
#include "page_scripts/MarkerScript.h"

#include <cmath>
#include <limits>

#include "common/Text.h"
#include "common/Units.h"
#include "page_scripts/AnswerJson.h"
#include "page_scripts/FirstPageOffset.h"
#include "page_scripts/FlowGeometryScript.h"
#include "markers/MarkerHosts.h"
#include "page_scripts/MarkerGuard.h"

namespace {

// Anchor search and descent: the lowest element of the flow, then down to its last visible
// child while nothing paints between their bottoms.
std::string AnchorStatements() {
    // Every body element that is neither hidden nor fixed, and has height or clips, competes by
    // its document bottom. A scrollable box that does not clip counts its full scroll content, a
    // clipping ancestor ending higher takes its place, and a fixed or hidden ancestor drops it.
    // Within 0.01 px a contained candidate replaces the anchor, so the deepest wins. The descent
    // stops at a painting element, after 64 levels, or at a gap: parent bottom 500, padding 10,
    // zero border and margin, child bottom 485 gives 500 > 496 and stops.
    return R"JS(const lastVisible = e => {)JS"
           R"JS( for (let n = e.lastChild; n; n = n.previousSibling) {)JS"
           R"JS(  if (n.nodeType === 3) { if (n.textContent.trim()) return n; continue; })JS"
           R"JS(  if (n.nodeType !== 1) continue;)JS"
           R"JS(  const s = cs(n);)JS"
           R"JS(  if (s.display === 'none' || s.position === 'fixed' || s.position === 'absolute') continue;)JS"
           R"JS(  if (n.getBoundingClientRect().height > 0 || clips(n)) return n;)JS"
           R"JS( })JS"
           R"JS( return null;)JS"
           R"JS(};)JS"
           R"JS(const docBottom = e => e.getBoundingClientRect().bottom + sy;)JS"
           R"JS(let anchor = null, anchorBottom = -1, anchorClips = false;)JS"
           R"JS(if (body) for (const e of body.querySelectorAll('*')) {)JS"
           R"JS( const s = cs(e);)JS"
           R"JS( if (s.display === 'none' || s.position === 'fixed') continue;)JS"
           R"JS( const r = e.getBoundingClientRect(), ec = clips(e);)JS"
           R"JS( if (r.height <= 0 && !ec) continue;)JS"
           R"JS( let cand = e, bottom = r.bottom + sy, candClips = ec && e.scrollHeight > e.clientHeight + 1;)JS"
           R"JS( if (!ec && e.clientHeight > 0 && e.scrollHeight > e.clientHeight + 1))JS"
           R"JS(  bottom = Math.max(bottom, r.top + sy + e.clientTop + e.scrollHeight);)JS"
           R"JS( let discard = false;)JS"
           R"JS( for (let a = e.parentElement; a && a !== body; a = a.parentElement) {)JS"
           R"JS(  const as = cs(a);)JS"
           R"JS(  if (as.position === 'fixed' || as.display === 'none') { discard = true; break; })JS"
           R"JS(  if (clips(a)) { const ab = docBottom(a); if (ab < bottom) { cand = a; bottom = ab; candClips = true; } })JS"
           R"JS( })JS"
           R"JS( if (discard) continue;)JS"
           R"JS( if (bottom > anchorBottom + 0.01 || (anchor && Math.abs(bottom - anchorBottom) <= 0.01 && anchor.contains(cand))) {)JS"
           R"JS(  anchor = cand; anchorBottom = bottom; anchorClips = candClips;)JS"
           R"JS( })JS"
           R"JS(})JS"
           R"JS(if (body) {)JS"
           R"JS( const lv = lastVisible(body);)JS"
           R"JS( if (lv && lv.nodeType === 3) {)JS"
           R"JS(  const rg = document.createRange(); rg.selectNodeContents(lv);)JS"
           R"JS(  const tb = rg.getBoundingClientRect().bottom + sy;)JS"
           R"JS(  if (tb > anchorBottom + 0.01) { anchor = body; anchorBottom = tb; anchorClips = false; })JS"
           R"JS( })JS"
           R"JS(})JS"
           R"JS(let curBottom = anchorBottom;)JS"
           R"JS(for (let k = 0; k < 64 && anchor && !anchorClips; k++) {)JS"
           R"JS( if (paints(anchor)) break;)JS"
           R"JS( const ch = lastVisible(anchor);)JS"
           R"JS( if (!ch || ch.nodeType !== 1) break;)JS"
           R"JS( const as = cs(anchor), chBottom = docBottom(ch);)JS"
           R"JS( if (curBottom > chBottom + len(as.paddingBottom) + len(as.borderBottomWidth) + len(cs(ch).marginBottom) + 1) break;)JS"
           R"JS( anchor = ch; curBottom = chBottom;)JS"
           R"JS( if (clips(ch) && ch.scrollHeight > ch.clientHeight + 1) { anchorClips = true; break; })JS"
           R"JS(})JS";
}

// Painted tail, leaving inline and link context, and the element that receives the marker.
std::string HostStatements() {
    // When the anchor's box ends more than 1 px below its content, the outermost ancestor with the
    // same bottom that paints becomes the anchor and counts as clipping, so the marker goes after
    // that painted area rather than inside it. The anchor then rises out of every enclosing link
    // and inline-level box, and reaching body clears it. host is the anchor or, when that clips or
    // cannot host, the first ancestor canHost accepts; branch is host's child on that path, and
    // reaching the root gives null. In a flex or grid target the marker spans a full line.
    return R"JS(let paintedTail = false;)JS"
           R"JS(if (anchor && !anchorClips) {)JS"
           R"JS( const box = anchor.getBoundingClientRect();)JS"
           R"JS( const rg = document.createRange(); rg.selectNodeContents(anchor);)JS"
           R"JS( const rr = rg.getBoundingClientRect();)JS"
           R"JS( const contentBottom = (rr.width || rr.height) ? rr.bottom : box.top;)JS"
           R"JS( if (box.bottom > contentBottom + 1) {)JS"
           R"JS(  let outer = null;)JS"
           R"JS(  for (let e = anchor; e && e !== body && e !== de; e = e.parentElement) {)JS"
           R"JS(   if (Math.abs(e.getBoundingClientRect().bottom - box.bottom) > 1) break;)JS"
           R"JS(   if (paints(e)) outer = e;)JS"
           R"JS(  })JS"
           R"JS(  if (outer) { anchor = outer; anchorClips = true; paintedTail = true; })JS"
           R"JS( })JS"
           R"JS(})JS"
           R"JS(if (anchor) {)JS"
           R"JS( for (let l = anchor.closest('a'); l; l = l.parentElement ? l.parentElement.closest('a') : null) anchor = l;)JS"
           R"JS( const INLINE = ['inline', 'inline-block', 'inline-flex', 'inline-grid', 'inline-table', 'contents', 'ruby', 'ruby-text'];)JS"
           R"JS( while (anchor && anchor !== body && INLINE.indexOf(cs(anchor).display) >= 0) anchor = anchor.parentElement;)JS"
           R"JS( if (!anchor || anchor === body) anchor = null;)JS"
           R"JS(})JS"
           R"JS(let host = null, branch = null;)JS"
           R"JS(if (anchor) {)JS"
           R"JS( host = anchor;)JS"
           R"JS( if (anchorClips || clips(anchor) || !canHost(anchor)) { branch = anchor; host = anchor.parentElement; })JS"
           R"JS( while (host && host !== de && !canHost(host)) { branch = host; host = host.parentElement; })JS"
           R"JS( if (host === de) host = null;)JS"
           R"JS(})JS"
           R"JS(const target = host || (insideBody ? body : de);)JS"
           R"JS(if (target !== de && /flex|grid/.test(cs(target).display)) { imp(mk, 'flex-basis', '100%'); imp(mk, 'grid-column', '1 / -1'); })JS"
           R"JS(imp(mk, 'flex-shrink', '0'); imp(mk, 'min-height', '1px');)JS";
}

// Body facts, placement, and the painted space below the marker (viewport coordinates).
std::string PlacementStatements() {
    // branch counts only when it is host's direct child and last visible one; otherwise the marker
    // is appended into host. Placement goes in this order: a clipping body gets a sticky marker at
    // its bottom, a painted tall body gets the marker after it in the root with a negative margin,
    // then the marker goes right after branch, and otherwise it is appended to target. The trail
    // starts at the reference box's bottom plus its margin and its shadow or outline reach, and
    // each ancestor raises it the same way. A clipping ancestor caps it, and body takes its outer
    // bottom plus the root's padding and border. For example, shadow 0px 4px 6px 2px reaches 12
    // px.
    return R"JS(const clipsBody = measureBodyClips();)JS"
           R"JS(let bodyTall = false, bodyTail = false, bodyOuter = anchorBottom - sy;)JS"
           R"JS(if (!clipsBody && body) {)JS"
           R"JS( const bb = bodyBox();)JS"
           R"JS( bodyTall = bb.top + bb.height - bb.contentEnd > 1;)JS"
           R"JS( bodyTail = bodyTall && paints(body);)JS"
           R"JS( bodyOuter = Math.max(bb.outer, anchorBottom - sy);)JS"
           R"JS( if (bodyTail && bb.quirks) { imp(body, 'box-sizing', 'border-box'); imp(body, 'height', bb.height + 'px'); })JS"
           R"JS(})JS"
           R"JS(if (branch && (branch.parentElement !== host || lastVisible(host) !== branch)) branch = null;)JS"
           R"JS(let afterBranch = false;)JS"
           R"JS(if (clipsBody) { imp(mk, 'position', 'sticky'); imp(mk, 'bottom', '0'); body.appendChild(mk); })JS"
           R"JS(else if (bodyTail) { imp(mk, 'margin-top', -(len(cs(body).marginBottom) + 1) + 'px'); de.appendChild(mk); })JS"
           R"JS(else if (host && branch) { imp(mk, 'margin-top', -(len(cs(branch).marginBottom) + 1) + 'px'); branch.after(mk); afterBranch = true; })JS"
           R"JS(else target.appendChild(mk);)JS"
           R"JS(if (!anchor && !clipsBody && !bodyTail) imp(mk, 'margin-top', '0');)JS"
           R"JS(const belowShadow = e => {)JS"
           R"JS( const s = cs(e);)JS"
           R"JS( let most = 0;)JS"
           R"JS( if (s.boxShadow && s.boxShadow !== 'none') {)JS"
           R"JS(  const re = /(-?[\d.]+)px\s+(-?[\d.]+)px(?:\s+(-?[\d.]+)px)?(?:\s+(-?[\d.]+)px)?/g;)JS"
           R"JS(  let m;)JS"
           R"JS(  while ((m = re.exec(s.boxShadow))) most = Math.max(most, parseFloat(m[2]) + (parseFloat(m[3]) || 0) + (parseFloat(m[4]) || 0));)JS"
           R"JS( })JS"
           R"JS( if (s.outlineStyle !== 'none') most = Math.max(most, len(s.outlineWidth) + len(s.outlineOffset));)JS"
           R"JS( return most;)JS"
           R"JS(};)JS"
           R"JS(const marginBelow = e => {)JS"
           R"JS( const p = e.parentElement;)JS"
           R"JS( if (p && p !== body && p !== de) {)JS"
           R"JS(  const ps = cs(p);)JS"
           R"JS(  if (p.getBoundingClientRect().bottom < e.getBoundingClientRect().bottom - 0.5) return 0;)JS"
           R"JS(  if (ps.columnCount !== 'auto' || ps.columnWidth !== 'auto') return 0;)JS"
           R"JS( })JS"
           R"JS( return len(cs(e).marginBottom);)JS"
           R"JS(};)JS"
           R"JS(const ds = cs(de), rootPad = len(ds.paddingBottom) + len(ds.borderBottomWidth);)JS"
           R"JS(const mkr = mk.getBoundingClientRect();)JS"
           R"JS(const ref = bodyTail ? body : afterBranch ? branch : host;)JS"
           R"JS(let trailPx = 0;)JS"
           R"JS(if (ref && !clipsBody) {)JS"
           R"JS( let end = ref === body ? bodyOuter + rootPad : ref.getBoundingClientRect().bottom + marginBelow(ref) + belowShadow(ref);)JS"
           R"JS( for (let a = ref === body ? null : ref.parentElement; a && a !== de; a = a.parentElement) {)JS"
           R"JS(  if (a === body) { end = Math.max(end, bodyOuter + rootPad); break; })JS"
           R"JS(  const ab = a.getBoundingClientRect().bottom;)JS"
           R"JS(  if (clips(a)) { end = Math.min(end, ab); break; })JS"
           R"JS(  end = Math.max(end, ab + marginBelow(a) + belowShadow(a));)JS"
           R"JS( })JS"
           R"JS( trailPx = Math.max(0, end - mkr.bottom);)JS"
           R"JS(})JS"
           R"JS(if (bodyTall && !bodyTail && !clipsBody) trailPx = Math.max(trailPx, bodyOuter - mkr.bottom);)JS"
           R"JS(if (!isFinite(trailPx)) trailPx = 0;)JS";
}

// Every declaration carries !important so that page rules of ordinary weight do not restyle the
// marker. The 1px height against the -1px top margin leaves no net height in the flow, unless
// placement overrides margin-top.
std::string MarkerStyle() {
    return "display:block!important;clear:both!important;position:static!important;float:none!important;"
           "width:1px!important;height:1px!important;margin:-1px 0 0 0!important;padding:0!important;"
           "border:0!important;font-size:1px!important;line-height:1px!important;overflow:hidden!important;"
           "color:transparent!important;background:transparent!important;text-decoration:none!important;"
           "visibility:visible!important;opacity:1!important";
}

}  // namespace

// pointsPerPx turns the CSS-pixel trail into points for the query, and toFixed(2) prints it: a 15
// px trail at a factor of 0.75 reads trail=11.25.
std::string ContentEndMarkerScript(const MarkerScriptInput& in) {
    double pointsPerPx = PointsPerCssPixel(in.printScale);
    // A non-finite factor falls back to the factor for scale 1, so the factor itself never puts
    // NaN or Infinity into the query.
    if (!std::isfinite(pointsPerPx)) pointsPerPx = PointsPerCssPixel(1.0);
    const std::string markerUrl = QuoteJsString(MarkerBaseUrl(kContentEndMarkerHost));
    const std::string fragment = QuoteJsString(MarkerFragment(in.token));
    // The marker's href gets the fragment before the script returns, so when the guard's observer
    // later sees the added marker it finds the token and keeps the link. insideBody holds when the
    // body is in quirks mode without flex or grid, or is shorter than its scroll height; a marker
    // with no host then goes into body rather than the root. canHost refuses non-HTML elements,
    // shadow hosts, hidden or inline-level boxes, listed tags, table parts, anything inside a link
    // and row flex boxes. paints counts a visible background colour, a background image or a
    // bottom border.
    return R"JS((() => {)JS" + MarkerGuardStatement(in.token) +
           R"JS(const de = document.documentElement, body = document.body;)JS"
           R"JS(if (!de) return null;)JS" +
           FirstPageRuleStatement(in.firstPageOffsetPt, in.marginTopPt, in.marginBottomPt) +
           R"JS(const vertical = e => !!e && /^(vertical|sideways)/.test(getComputedStyle(e).writingMode);)JS"
           R"JS(if (vertical(de) || vertical(body)) return {vertical: true, writingMode: getComputedStyle(body || de).writingMode};)JS" +
           FlowGeometryStatements() +
           R"JS(const imp = (e, p, v) => e.style.setProperty(p, v, 'important');)JS"
           R"JS(const mk = document.createElement('a');)JS"
           R"JS(mk.href = )JS" + markerUrl + R"JS(;)JS"
           R"JS(mk.setAttribute('data-pdf-bookmark', '');)JS"
           R"JS(mk.setAttribute('aria-hidden', 'true');)JS"
           R"JS(mk.innerHTML = '&nbsp;';)JS"
           R"JS(mk.style.cssText = ')JS" + MarkerStyle() + R"JS(';)JS"
           R"JS(const quirksBody = document.compatMode === 'BackCompat' && !!body && !/flex|grid/.test(cs(body).display);)JS"
           R"JS(const shortBody = !!body && body.getBoundingClientRect().height + 1 < body.scrollHeight;)JS"
           R"JS(const insideBody = !!body && (quirksBody || shortBody);)JS"
           R"JS(const NO_HOST_TAGS = /^(IMG|INPUT|TEXTAREA|SELECT|BUTTON|IFRAME|CANVAS|VIDEO|AUDIO|OBJECT|EMBED|BR|HR|WBR|SCRIPT|STYLE|TEMPLATE|NOSCRIPT|UL|OL|MENU|DL)$/i;)JS"
           R"JS(const NO_HOST_DISPLAYS = ['table', 'table-row', 'table-row-group', 'table-header-group', 'table-footer-group',)JS"
           R"JS( 'table-column', 'table-column-group', 'inline', 'contents', 'ruby', 'ruby-text'];)JS"
           R"JS(const canHost = e => {)JS"
           R"JS( if (e.namespaceURI !== 'http://www.w3.org/1999/xhtml' || e.shadowRoot) return false;)JS"
           R"JS( const s = cs(e);)JS"
           R"JS( if (s.visibility === 'hidden' || s.display.indexOf('inline-') === 0) return false;)JS"
           R"JS( if (NO_HOST_TAGS.test(e.tagName) || e.closest('a')) return false;)JS"
           R"JS( if (NO_HOST_DISPLAYS.indexOf(s.display) >= 0) return false;)JS"
           R"JS( return !(/flex/.test(s.display) && s.flexDirection.indexOf('row') >= 0);)JS"
           R"JS(};)JS"
           R"JS(const alphaOf = c => {)JS"
           R"JS( const m = /rgba?\(([^)]+)\)/.exec(c || '');)JS"
           R"JS( if (!m) return 0;)JS"
           R"JS( const p = m[1].split(',');)JS"
           R"JS( return p.length === 4 ? parseFloat(p[3]) : 1;)JS"
           R"JS(};)JS"
           R"JS(const paints = e => {)JS"
           R"JS( const s = cs(e);)JS"
           R"JS( return alphaOf(s.backgroundColor) > 0 || (!!s.backgroundImage && s.backgroundImage !== 'none') || len(s.borderBottomWidth) > 0;)JS"
           R"JS(};)JS" +
           AnchorStatements() + HostStatements() + PlacementStatements() +
           R"JS(mk.href = )JS" + markerUrl + R"JS( + '?trail=' + (trailPx * )JS" + FormatReal(pointsPerPx) +
           R"JS().toFixed(2) + )JS" + fragment + R"JS(;)JS"
           R"JS(return {flowEnd: mkr.top + sy + 1, anchorBottom, quirksBody, bodyClips: clipsBody, shortBody, insideBody,)JS"
           R"JS( paintedTail, trailPx, bodyTail,)JS"
           R"JS( anchor: anchor ? w(anchor.tagName + (anchor.id ? '#' + anchor.id : '') + (anchorClips ? '(clips)' : '')) : null,)JS"
           R"JS( markerBottom: mkr.bottom + sy};)JS"
           R"JS(})())JS";
}

std::string ManagedTrimLogLine(double firstPageOffsetPt) {
    return "[PdfClient] Managed trim: paper trim disabled, appending content-end marker" +
           FirstPageOffsetLogSuffix(firstPageOffsetPt);
}

std::string MarkerPlacedLogLine(const nlohmann::json& answer) {
    return "[PdfClient] Content-end marker placed: " + answer_json::Text(answer);
}

// readable is set for any object value, including the vertical-mode answer. That answer has
// neither number, so both read 0 and MarkerContentHeightPx yields nullopt. A missing key reads 0
// as well.
MarkerAnswer ReadMarkerAnswer(const nlohmann::json& answer) {
    MarkerAnswer out;
    auto value = answer_json::ObjectValue(answer);
    if (!value) return out;
    out.readable = true;
    out.markerBottom = answer_json::Number(*value, "markerBottom").value_or(0);
    out.trailPx = answer_json::Number(*value, "trailPx").value_or(0);
    return out;
}

// The sum is rounded up and held to int's maximum: markerBottom 1234.2 and trailPx 10.5 give
// 1244.7, hence 1245. !(sum > 0) also catches NaN, so a zero, negative or NaN sum gives nullopt,
// just like an unreadable answer.
std::optional<int> MarkerContentHeightPx(const MarkerAnswer& answer) {
    const double sum = answer.markerBottom + answer.trailPx;
    if (!answer.readable || !(sum > 0)) return std::nullopt;
    const double up = std::ceil(sum);
    constexpr double kMax = std::numeric_limits<int>::max();
    return static_cast<int>(up > kMax ? kMax : up);
}
