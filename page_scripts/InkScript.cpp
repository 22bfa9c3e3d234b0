/*
 * Builds one page script from statement pieces that share variables, then reads its answer back.
 * The flow-geometry helpers come first and define sy, cs, len, clips and bodyBox. The paint piece
 * derives the canvas colour and the paint tests, and the fixed piece collects the painting
 * rectangles of position-fixed boxes. The flow scan finds anchorBottom, paintEnd and flowCand, and
 * the tail piece turns these into flowEnd and tailPx. Each piece uses names defined by the ones
 * before it, so their order in InkMeasurementScript cannot change. ReadInkMeasurements keeps the
 * tail, the paint end, the canvas colour and the fixed rectangles.
 */
#include "page_scripts/InkScript.h"

#include "page_scripts/AnswerJson.h"
#include "page_scripts/FirstPageOffset.h"
#include "page_scripts/FlowGeometryScript.h"

namespace {

// Colour rules: the canvas colour, paint at a flow element's bottom, and the opacity tests of
// fixed boxes.
std::string PaintStatements() {
    // rgb reads the comma form of rgb()/rgba() into an alpha and 0..255 channels. The canvas is
    // the root's background, or the body's when the root has neither colour nor image; alpha 0.5
    // on a channel of 0.2 blends to 0.6. paintsBottom counts a background only when a channel
    // differs from the canvas by more than 2 of 255, so a fill in the canvas colour is not ink.
    // alphaOf also reads space and slash syntax: 'rgb(0 0 0 / 50%)' gives 0.5, and a named colour
    // gives 1. around() is a shadow's larger offset plus 1.5 blur plus spread: '2px 4px 6px 1px'
    // gives 4+9+1=14.
    return R"JS(const rgb = c => {)JS"
           R"JS( const m = /rgba?\(([^)]+)\)/.exec(c || '');)JS"
           R"JS( if (!m) return null;)JS"
           R"JS( const p = m[1].split(',').map(parseFloat);)JS"
           R"JS( return {a: p.length === 4 ? p[3] : 1, c: p.length >= 3 ? [p[0], p[1], p[2]] : null};)JS"
           R"JS(};)JS"
           R"JS(const hasImage = s => !!s.backgroundImage && s.backgroundImage !== 'none';)JS"
           R"JS(const background = s => {)JS"
           R"JS( const v = rgb(s.backgroundColor);)JS"
           R"JS( const a = v && isFinite(v.a) ? v.a : 0;)JS"
           R"JS( return {a, c: v && v.c ? v.c.map(x => x / 255) : [1, 1, 1], img: hasImage(s)};)JS"
           R"JS(};)JS"
           R"JS(let cv = background(cs(de));)JS"
           R"JS(if (cv.a === 0 && !cv.img && body) cv = background(cs(body));)JS"
           R"JS(const canvasPainted = cv.a > 0 || cv.img;)JS"
           // Below full opacity the colour is seen over white (a transparent one as white).
           R"JS(const canvas = !canvasPainted ? [1, 1, 1] : cv.a < 1 ? cv.c.map(x => cv.a * x + (1 - cv.a)) : cv.c;)JS"
           R"JS(const paintsBottom = s => {)JS"
           R"JS( if (len(s.borderBottomWidth) > 0 && s.borderBottomStyle !== 'none' && s.borderBottomStyle !== 'hidden') return true;)JS"
           R"JS( if (hasImage(s) || (s.boxShadow && s.boxShadow !== 'none')) return true;)JS"
           R"JS( if (s.outlineStyle !== 'none' && len(s.outlineWidth) > 0) return true;)JS"
           R"JS( const v = rgb(s.backgroundColor);)JS"
           R"JS( if (!v || !v.c || !(v.a > 0)) return false;)JS"
           R"JS( return [0, 1, 2].some(i => Math.abs(v.c[i] - canvas[i] * 255) > 2);)JS"
           R"JS(};)JS"
           R"JS(const REPLACED = /^(IMG|SVG|CANVAS|VIDEO|IFRAME|INPUT|TEXTAREA|SELECT|BUTTON|OBJECT|EMBED|HR|PROGRESS|METER)$/i;)JS"
           R"JS(const texts = e => Array.from(e.childNodes).filter(n => n.nodeType === 3 && n.textContent.trim());)JS"
           R"JS(const textBottom = e => {)JS"
           R"JS( let b = -1;)JS"
           R"JS( for (const n of texts(e)) {)JS"
           R"JS(  const rg = document.createRange(); rg.selectNodeContents(n);)JS"
           R"JS(  for (const r of rg.getClientRects()) if (r.width > 0 && r.height > 0) b = Math.max(b, r.bottom + sy);)JS"
           R"JS( })JS"
           R"JS( return b;)JS"
           R"JS(};)JS"
           R"JS(const around = s => {)JS"
           R"JS( let g = 0;)JS"
           R"JS( if (s.boxShadow && s.boxShadow !== 'none') {)JS"
           R"JS(  const re = /(-?[\d.]+)px\s+(-?[\d.]+)px(?:\s+(-?[\d.]+)px)?(?:\s+(-?[\d.]+)px)?/g;)JS"
           R"JS(  let m;)JS"
           R"JS(  while ((m = re.exec(s.boxShadow))))JS"
           R"JS(   g = Math.max(g, Math.max(Math.abs(parseFloat(m[1])), Math.abs(parseFloat(m[2]))) + 1.5 * (parseFloat(m[3]) || 0) + (parseFloat(m[4]) || 0));)JS"
           R"JS( })JS"
           R"JS( if (s.outlineStyle !== 'none') g = Math.max(g, len(s.outlineWidth) + len(s.outlineOffset));)JS"
           R"JS( return g;)JS"
           R"JS(};)JS"
           R"JS(const alphaOf = c => {)JS"
           R"JS( const m = /rgba?\(([^)]*)\)/.exec(c || '');)JS"
           R"JS( if (!m) return c && c !== 'transparent' && c !== 'none' ? 1 : 0;)JS"
           R"JS( const p = m[1].split(/[\s,\/]+/).filter(x => x);)JS"
           R"JS( if (p.length < 4) return 1;)JS"
           R"JS( return /%$/.test(p[3]) ? parseFloat(p[3]) / 100 : parseFloat(p[3]);)JS"
           R"JS(};)JS"
           R"JS(const OPAQUE = 0.9;)JS"
           R"JS(const paintsSelf = s => alphaOf(s.backgroundColor) >= OPAQUE || hasImage(s))JS"
           R"JS( || (!!s.boxShadow && s.boxShadow !== 'none') || (s.outlineStyle !== 'none' && len(s.outlineWidth) > 0))JS"
           R"JS( || ['Top', 'Right', 'Bottom', 'Left'].some(k => len(s['border' + k + 'Width']) > 0)JS"
           R"JS(  && !/none|hidden/.test(s['border' + k + 'Style']) && alphaOf(s['border' + k + 'Color']) >= OPAQUE);)JS";
}

// Painting parts of position-fixed boxes, grown by their shadows and outlines.
std::string FixedRectStatements() {
    // A fixed box is skipped when it is hidden, or when an ancestor is undisplayed or has a
    // transform, filter, perspective, backdrop filter or such will-change, since that ancestor
    // would become its containing block. Each fixed box and its descendants, in document order,
    // yield parts that paint themselves, are replaced, or hold text over a painting box; the
    // ground map passes that last test down from parent to child. Parts inside an SVG are skipped,
    // a clipping fixed box cuts its parts to itself, parts over a quarter of the viewport are
    // dropped, x is scaled by XS, and each rectangle grows by around() plus 2px.
    return R"JS(const MAX_PART = 0.25 * window.innerWidth * window.innerHeight;)JS"
           R"JS(const XS = de.clientWidth > 0 ? window.innerWidth / de.clientWidth : 1;)JS"
           R"JS(const MAX_RECTS = 500;)JS"
           R"JS(const gone = s => s.display === 'none' || s.visibility === 'hidden' || parseFloat(s.opacity) === 0;)JS"
           R"JS(const fixedRects = [];)JS"
           R"JS(if (body) for (const f of body.querySelectorAll('*')) {)JS"
           R"JS( if (fixedRects.length >= MAX_RECTS) break;)JS"
           R"JS( const fs = cs(f);)JS"
           R"JS( if (fs.position !== 'fixed' || gone(fs)) continue;)JS"
           R"JS( let skip = false;)JS"
           R"JS( for (let a = f.parentElement; a && a !== de; a = a.parentElement) {)JS"
           R"JS(  const as = cs(a);)JS"
           R"JS(  if (as.display === 'none' || as.transform !== 'none' || as.filter !== 'none' || as.perspective !== 'none')JS"
           R"JS(   || (as.backdropFilter && as.backdropFilter !== 'none') || /transform|perspective|filter/.test(as.willChange)) { skip = true; break; })JS"
           R"JS( })JS"
           R"JS( if (skip) continue;)JS"
           R"JS( const fr = f.getBoundingClientRect(), fclips = clips(f);)JS"
           R"JS( const ground = new Map();)JS"
           R"JS( for (const p of [f].concat(Array.from(f.querySelectorAll('*')))) {)JS"
           R"JS(  if (fixedRects.length >= MAX_RECTS) break;)JS"
           R"JS(  if (p !== f && p.parentElement && p.parentElement.closest('svg')) continue;)JS"
           R"JS(  const ps = cs(p);)JS"
           R"JS(  if (gone(ps)) continue;)JS"
           R"JS(  const self = paintsSelf(ps);)JS"
           R"JS(  const onGround = self || (p !== f && ground.get(p.parentElement) === true);)JS"
           R"JS(  ground.set(p, onGround);)JS"
           R"JS(  if (!(self || REPLACED.test(p.tagName) || (texts(p).length > 0 && onGround))) continue;)JS"
           R"JS(  const r = p.getBoundingClientRect();)JS"
           R"JS(  if (r.width <= 0 || r.height <= 0) continue;)JS"
           R"JS(  let L = r.left, T = r.top, R = r.right, B = r.bottom;)JS"
           R"JS(  if (p !== f && fclips) { L = Math.max(L, fr.left); T = Math.max(T, fr.top); R = Math.min(R, fr.right); B = Math.min(B, fr.bottom); })JS"
           R"JS(  if (R <= L || B <= T || (R - L) * (B - T) > MAX_PART) continue;)JS"
           R"JS(  const g = around(ps) + 2;)JS"
           R"JS(  fixedRects.push([L * XS - g, T - g, R * XS + g, B + g]);)JS"
           R"JS( })JS"
           R"JS(})JS";
}

// The flow scan (document coordinates): the lowest flow bottom, the lowest painted bottom and
// the lowest margin box of the body's block children.
std::string FlowScanStatements() {
    // Each displayed, non-fixed element gives b0: its bottom, extended to its scrolled content
    // when it overflows without clipping, then lowered to the bottom of any clipping ancestor
    // below the body. An element under a fixed or undisplayed ancestor is dropped. anchorBottom is
    // the lowest b0. paintEnd takes painted bottoms (bottom-edge paint, replaced elements, shadow
    // hosts, SVG) and text bottoms, each cut to b0, and b0 itself when visible scrolled content
    // reaches more than 1px below the box. flowCand adds the bottom margin of the body's in-flow
    // block children that have height. The second loop looks back from the body's last child for
    // trailing text, passing over BR, hidden, fixed and absolute children.
    return R"JS(let anchorBottom = -1, paintEnd = -1, flowCand = -1;)JS"
           R"JS(if (body) for (const e of body.querySelectorAll('*')) {)JS"
           R"JS( const s = cs(e);)JS"
           R"JS( if (s.display === 'none' || s.position === 'fixed') continue;)JS"
           R"JS( const r = e.getBoundingClientRect(), ec = clips(e);)JS"
           R"JS( if (r.height <= 0 && !ec) continue;)JS"
           R"JS( const own = r.bottom + sy;)JS"
           R"JS( let b0 = own;)JS"
           R"JS( if (!ec && e.clientHeight > 0 && e.scrollHeight > e.clientHeight + 1) b0 = Math.max(b0, r.top + sy + e.clientTop + e.scrollHeight);)JS"
           R"JS( const hidden = s.visibility === 'hidden' || parseFloat(s.opacity) === 0;)JS"
           R"JS( let discard = false;)JS"
           R"JS( for (let a = e.parentElement; a && a !== body; a = a.parentElement) {)JS"
           R"JS(  const as = cs(a);)JS"
           R"JS(  if (as.position === 'fixed' || as.display === 'none') { discard = true; break; })JS"
           R"JS(  if (clips(a)) { const ab = a.getBoundingClientRect().bottom + sy; if (ab < b0) b0 = ab; })JS"
           R"JS( })JS"
           R"JS( if (discard) continue;)JS"
           R"JS( anchorBottom = Math.max(anchorBottom, b0);)JS"
           R"JS( if (!hidden && (paintsBottom(s) || REPLACED.test(e.tagName) || e.shadowRoot || e.namespaceURI === 'http://www.w3.org/2000/svg')))JS"
           R"JS(  paintEnd = Math.max(paintEnd, Math.min(b0, own));)JS"
           R"JS( if (e.parentElement === body && s.position !== 'absolute' && s.cssFloat === 'none')JS"
           R"JS(  && ['block', 'list-item', 'flow-root', 'table', 'flex', 'grid'].indexOf(s.display) >= 0))JS"
           R"JS(  flowCand = Math.max(flowCand, own + (r.height > 0 ? len(s.marginBottom) : 0));)JS"
           R"JS( if (!hidden) { const tb = textBottom(e); if (tb > 0) paintEnd = Math.max(paintEnd, Math.min(b0, tb)); })JS"
           R"JS( if (!hidden && b0 > own + 1) paintEnd = Math.max(paintEnd, b0);)JS"
           R"JS(})JS"
           R"JS(if (body) for (let n = body.lastChild; n; n = n.previousSibling) {)JS"
           R"JS( if (n.nodeType === 3) {)JS"
           R"JS(  if (!n.textContent.trim()) continue;)JS"
           R"JS(  const rg = document.createRange(); rg.selectNodeContents(n);)JS"
           R"JS(  anchorBottom = Math.max(anchorBottom, rg.getBoundingClientRect().bottom + sy);)JS"
           R"JS(  paintEnd = Math.max(paintEnd, textBottom(body));)JS"
           R"JS(  break;)JS"
           R"JS( })JS"
           R"JS( if (n.nodeType !== 1) continue;)JS"
           R"JS( const s = cs(n);)JS"
           R"JS( if (n.tagName === 'BR' || s.display === 'none' || s.position === 'fixed' || s.position === 'absolute') continue;)JS"
           R"JS( break;)JS"
           R"JS(})JS";
}

// Where the flow ends below the body (document coordinates) and the tail below the paint.
std::string TailStatements() {
    // When the body clips and scrolls its own content, the flow ends at the body's box. Otherwise
    // it ends at the lowest of the body's margin box, anchorBottom, the margin bottom of the last
    // element of the collapsing chain and flowCand, plus the root's bottom padding and border. A
    // bottom border on the body counts as paint down to its box. With nothing painted, paintEnd
    // becomes flowEnd and the tail is 0; flowEnd 1200 and paintEnd 950 give tailPx 250.
    return R"JS(const clipsBody = measureBodyClips();)JS"
           R"JS(let bodyOuter = anchorBottom;)JS"
           R"JS(if (!clipsBody && body) {)JS"
           R"JS( const bb = bodyBox();)JS"
           R"JS( const boxBottom = bb.top + bb.height + sy;)JS"
           R"JS( bodyOuter = Math.max(bb.outer + sy, anchorBottom);)JS"
           R"JS( if (len(cs(body).borderBottomWidth) > 0 && boxBottom > paintEnd) paintEnd = boxBottom;)JS"
           R"JS( if (bb.chain !== body) {)JS"
           R"JS(  const cr = bb.chain.getBoundingClientRect();)JS"
           R"JS(  bodyOuter = Math.max(bodyOuter, cr.bottom + sy + (cr.height > 0 ? len(cs(bb.chain).marginBottom) : 0));)JS"
           R"JS( })JS"
           R"JS( bodyOuter = Math.max(bodyOuter, flowCand);)JS"
           R"JS(})JS"
           R"JS(const ds = cs(de), rootPad = len(ds.paddingBottom) + len(ds.borderBottomWidth);)JS"
           R"JS(const flowEnd = clipsBody ? body.getBoundingClientRect().bottom + sy : bodyOuter + rootPad;)JS"
           R"JS(if (paintEnd < 0) paintEnd = flowEnd;)JS"
           R"JS(const tailPx = Math.max(0, flowEnd - paintEnd);)JS";
}

}  // namespace

// The pieces join without separators; each C++ line holds one statement of the page script.
std::string InkMeasurementScript(double firstPageOffsetPt, double marginTopPt, double marginBottomPt) {
    // The root check comes before every piece, since each helper reads de. The first-page
    // statement is empty unless the offset is positive. flowEnd, anchorBottom, bodyClips and
    // quirks reach the log line with the whole answer, but ReadInkMeasurements does not keep them.
    return R"JS((() => {)JS"
           R"JS(const de = document.documentElement, body = document.body;)JS"
           R"JS(if (!de) return null;)JS" +
           FirstPageRuleStatement(firstPageOffsetPt, marginTopPt, marginBottomPt) + FlowGeometryStatements() +
           PaintStatements() + FixedRectStatements() + FlowScanStatements() + TailStatements() +
           R"JS(return {tailPx, flowEnd, paintEnd, anchorBottom, bodyClips: clipsBody, canvasPainted, canvasImage: cv.img,)JS"
           R"JS( canvasR: canvas[0], canvasG: canvas[1], canvasB: canvas[2], fixedRects,)JS"
           R"JS( quirks: document.compatMode === 'BackCompat'};)JS"
           R"JS(})())JS";
}

std::string InkTrimLogLine(double firstPageOffsetPt) {
    return "[PdfClient] Managed trim (ink): paper trim disabled, measuring the trailing space and canvas" +
           FirstPageOffsetLogSuffix(firstPageOffsetPt);
}

std::string InkMeasurementsLogLine(const nlohmann::json& answer) {
    return "[PdfClient] Ink measurements: " + answer_json::Text(answer);
}

// Only tailPx, paintEnd, the canvas flags and colour, and fixedRects are read; the other members
// of the answer are ignored.
std::optional<InkMeasurements> ReadInkMeasurements(const nlohmann::json& answer) {
    auto value = answer_json::ObjectValue(answer);
    if (!value) return std::nullopt;
    using namespace answer_json;
    InkMeasurements m;
    m.tailPx = Number(*value, "tailPx").value_or(0);
    m.paintEnd = Number(*value, "paintEnd").value_or(0);
    m.canvasPainted = Bool(*value, "canvasPainted").value_or(false);
    m.canvasImage = Bool(*value, "canvasImage").value_or(false);
    m.canvasR = Number(*value, "canvasR").value_or(0);
    m.canvasG = Number(*value, "canvasG").value_or(0);
    m.canvasB = Number(*value, "canvasB").value_or(0);
    // A fixedRects member that is missing or is not an array leaves the list empty.
    auto rects = value->find("fixedRects");
    if (rects != value->end() && rects->is_array()) {
        for (const auto& entry : *rects) {
            // The cap equals the script's MAX_RECTS of 500, so a full answer is taken whole.
            if (m.fixedRects.size() >= kMaxFixedRects) break;
            // Shorter or non-array entries are skipped; longer ones keep their first four items.
            if (!entry.is_array() || entry.size() < 4) continue;
            std::array<double, 4> rect{};
            bool numeric = true;
            // The loop stops at the first item that is not a number, and the whole rectangle is
            // then dropped rather than kept with a 0.
            for (size_t i = 0; i < 4 && numeric; ++i) {
                auto v = AsNumber(entry[i]);
                numeric = v.has_value();
                rect[i] = v.value_or(0);
            }
            if (numeric) m.fixedRects.push_back(rect);
        }
    }
    return m;
}
