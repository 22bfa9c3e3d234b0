/*
 * Estimates where visible paint lies on one page by interpreting its content approximately:
 * WalkContent reads tokens, collects operands and, at each operator, updates a copied
 * GraphicsState, a device-space bounding box of the current path or the text matrices. Painting
 * operators, text (through ShowText) and images or forms (through DrawXObject, which walks a
 * form's content recursively) all end in Paint. Paint clips the box and drops paint that is
 * invisible, that is the first page-covering canvas paint, that is a fill in the canvas colour or
 * that lies in a fixed rectangle; otherwise it counts the paint and lowers minY, minYText or
 * minYGeom. The budget member, the document's token budget, firstPaintSeen_ and fontCache_ are
 * shared by every nested walk of one measurer.
 */
#include "pdfink/InkMeasurer.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <vector>

#include "pdfink/Parser.h"

namespace pdfink {

namespace {

// Past 64 operands the oldest is dropped (see the push in WalkContent), so an operator only ever
// sees the last 64.
constexpr size_t kMaxOperands = 64;
// The saved-state deque drops its oldest entry past 256, so very deep q nesting keeps only the
// innermost states.
constexpr size_t kMaxSavedStates = 256;
// DrawXObject ignores a form once formDepth exceeds this, which bounds recursion through forms
// that draw each other.
constexpr int kMaxFormDepth = 16;
// Decoding a form costs one token per this many decoded bytes, so a page that draws a
// highly compressed form again and again cannot inflate without bound.
constexpr size_t kFormBytesPerToken = 256;

// Formats and prints only when tracing is on, so untraced runs pay just the flag check.
void Trace(const char* format, ...) {
    if (!InkTraceEnabled()) return;
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

// Whether `box` contains `area` with one point of slack on each side; e.g. a box 0,0..612,792
// covers an area 0.5,0..612.8,792.
bool Covers(const Box& box, const Box& area) {
    return box.x0 <= area.x0 + 1 && box.y0 <= area.y0 + 1 && box.x1 >= area.x1 - 1 && box.y1 >= area.y1 - 1;
}

enum class Op {
    Save, Restore, Concat, LineWidth, MoveLine, Curve, CurveShort, Rect, ClosePath, EndPath, Fill, Stroke,
    FillStroke, Clip, Gray, Rgb, Cmyk, ColorSpace, SetColor, ExtGState, BeginText, Font, MoveText,
    MoveTextLeading, TextMatrix, NextLine, Leading, CharSpacing, Rise, HorizontalScale, RenderMode, ShowString,
    NextLineShow, ShowArray, XObject, Shading, InlineImage,
};

// Packs the length into the top byte and up to three characters into the low bytes, so every word
// of at most three characters gets its own key; "cm" gives (2 << 24) | ('m' << 8) | 'c'. Longer
// words share keys with each other, which is why FindOperator rejects them first.
constexpr uint32_t OpKey(std::string_view word) {
    uint32_t key = static_cast<uint32_t>(word.size()) << 24;
    for (size_t i = 0; i < word.size() && i < 3; ++i) key |= static_cast<uint32_t>(static_cast<unsigned char>(word[i])) << (8 * i);
    return key;
}

// The operator of the table for a word, or false for one that is ignored.
bool FindOperator(std::string_view word, Op& op) {
    if (word.size() > 3) return false;
    switch (OpKey(word)) {
        case OpKey("q"): op = Op::Save; return true;
        case OpKey("Q"): op = Op::Restore; return true;
        case OpKey("cm"): op = Op::Concat; return true;
        case OpKey("w"): op = Op::LineWidth; return true;
        // Only the path's extent is tracked, so moving and drawing a line both just add their end
        // point.
        case OpKey("m"): case OpKey("l"): op = Op::MoveLine; return true;
        case OpKey("c"): op = Op::Curve; return true;
        // v and y take one control point and the end point; both are added.
        case OpKey("v"): case OpKey("y"): op = Op::CurveShort; return true;
        case OpKey("re"): op = Op::Rect; return true;
        case OpKey("h"): op = Op::ClosePath; return true;
        case OpKey("n"): op = Op::EndPath; return true;
        case OpKey("f"): case OpKey("F"): case OpKey("f*"): op = Op::Fill; return true;
        case OpKey("S"): case OpKey("s"): op = Op::Stroke; return true;
        case OpKey("B"): case OpKey("B*"): case OpKey("b"): case OpKey("b*"): op = Op::FillStroke; return true;
        case OpKey("W"): case OpKey("W*"): op = Op::Clip; return true;
        case OpKey("g"): op = Op::Gray; return true;
        case OpKey("rg"): op = Op::Rgb; return true;
        case OpKey("k"): op = Op::Cmyk; return true;
        case OpKey("cs"): op = Op::ColorSpace; return true;
        case OpKey("sc"): case OpKey("scn"): op = Op::SetColor; return true;
        case OpKey("gs"): op = Op::ExtGState; return true;
        case OpKey("BT"): op = Op::BeginText; return true;
        case OpKey("Tf"): op = Op::Font; return true;
        case OpKey("Td"): op = Op::MoveText; return true;
        case OpKey("TD"): op = Op::MoveTextLeading; return true;
        case OpKey("Tm"): op = Op::TextMatrix; return true;
        case OpKey("T*"): op = Op::NextLine; return true;
        case OpKey("TL"): op = Op::Leading; return true;
        case OpKey("Tc"): op = Op::CharSpacing; return true;
        case OpKey("Ts"): op = Op::Rise; return true;
        case OpKey("Tz"): op = Op::HorizontalScale; return true;
        case OpKey("Tr"): op = Op::RenderMode; return true;
        case OpKey("Tj"): op = Op::ShowString; return true;
        // For " the string is still the last operand, after its two spacing numbers, so the same
        // lookup finds it.
        case OpKey("'"): case OpKey("\""): op = Op::NextLineShow; return true;
        case OpKey("TJ"): op = Op::ShowArray; return true;
        case OpKey("Do"): op = Op::XObject; return true;
        case OpKey("sh"): op = Op::Shading; return true;
        case OpKey("BI"): op = Op::InlineImage; return true;
        default: return false;
    }
}

bool IsImageSeparator(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Position right after the "EI" that ends an inline image begun before `pos`; the content's
// size when there is none.
size_t SkipInlineImage(std::string_view content, size_t pos) {
    size_t id = content.find("ID", pos);
    // Data starts one separator byte after "ID"; with nothing after that, the rest of the content
    // is taken as the image.
    if (id == std::string_view::npos || id + 3 > content.size()) return content.size();
    for (size_t from = id + 3;;) {
        size_t ei = content.find("EI", from);
        if (ei == std::string_view::npos) return content.size();
        if (ei > 0 && IsImageSeparator(content[ei - 1]) &&
            (ei + 2 == content.size() || IsImageSeparator(content[ei + 2]))) {
            return ei + 2;
        }
        // Resumes one byte on, so overlapping candidates are still tried.
        from = ei + 1;
    }
}

// An image fills the unit square of user space; its device box is the bound of the four
// transformed corners.
Box UnitSquare(const Matrix& ctm) {
    Box box;
    box.ExtendTransformed(ctm, 0, 0);
    box.ExtendTransformed(ctm, 1, 0);
    box.ExtendTransformed(ctm, 0, 1);
    box.ExtendTransformed(ctm, 1, 1);
    return box;
}

// One operand. Numbers, plain names and hexadecimal strings (the bulk of a printed page's
// operands) are held without an object; anything else is parsed into `obj`.
struct Operand {
    ObjKind kind = ObjKind::Null;
    double number = 0;      // Number
    std::string_view text;  // Name: its characters (in the content or in `obj`)
    size_t length = 0;      // String: its byte length
    ObjPtr obj;             // Array and anything not held inline

    // A hex string keeps only its byte length, which is all the text operators use to count
    // glyphs.
    static Operand From(const ContentToken& token) {
        Operand o;
        switch (token.kind) {
            case ContentToken::Kind::Number: o.kind = ObjKind::Number; o.number = token.number; break;
            case ContentToken::Kind::Name: o.kind = ObjKind::Name; o.text = token.text; break;
            case ContentToken::Kind::HexString: o.kind = ObjKind::String; o.length = token.length; break;
            default: break;
        }
        return o;
    }
    // The name view points into the parsed object's text; `obj` keeps that object, so the view
    // stays valid while the operand is held.
    static Operand From(ObjPtr parsed) {
        Operand o;
        o.kind = parsed->kind;
        o.number = parsed->number;
        if (o.kind == ObjKind::Name) o.text = parsed->text;
        if (o.kind == ObjKind::String) o.length = parsed->text.size();
        o.obj = std::move(parsed);
        return o;
    }
    bool IsNumber() const { return kind == ObjKind::Number; }
    // Non-numbers read as 0, which is what the operator handlers assume for bad operands.
    double Number() const { return kind == ObjKind::Number ? number : 0; }
};

}  // namespace

// The text matrix (advanced per shown string) and the line matrix (moved by Td, TD, T* and Tm);
// both reset by BT.
struct InkMeasurer::TextState {
    Matrix tm = kIdentity;
    Matrix lm = kIdentity;
};

// Boxes are in device space; fixedRuleOn enables the fixed-rectangle exclusion in Paint.
InkMeasurer::InkMeasurer(Document& doc, const InkOptions& options, const Box& pageBox, const Box& canvasBox,
                         bool fixedRuleOn)
    : doc_(doc), options_(options), pageBox_(pageBox), canvasBox_(canvasBox), fixedRuleOn_(fixedRuleOn) {}

// Works on its own copy of the state, so q/Q pairs and changes inside a form never reach the
// caller. The loop's only exits are the budget check and a failed ParseObject, so the end of the
// content must surface as a null parse.
void InkMeasurer::WalkContent(std::string_view content, const ObjPtr& resources, const GraphicsState& initial,
                              int formDepth) {
    GraphicsState gs = initial;
    std::deque<GraphicsState> saved;
    std::vector<Operand> ops;
    // The device-space bounding box of the current path, not its shape.
    Box path;
    // W only marks the clip; it takes effect at the next path-ending operator, after that path is
    // painted.
    bool pendingClip = false;
    // Held outside `gs`, so Q does not restore it.
    std::string fillSpace = "DeviceRGB";
    TextState ts;
    size_t pos = 0;

    // Operand `k` counted from the top (1 = last); a missing or non-numeric one is 0.
    auto num = [&](size_t k) -> double {
        if (k == 0 || k > ops.size()) return 0;
        return ops[ops.size() - k].Number();
    };
    // The last operand when it is of `kind`, else null.
    auto last = [&](ObjKind kind) -> const Operand* {
        return !ops.empty() && ops.back().kind == kind ? &ops.back() : nullptr;
    };
    // The last six operands in order a..f; e.g. "1 0 0 1 10 20 cm" gives {1, 0, 0, 1, 10, 20}.
    auto lastMatrix = [&]() -> Matrix { return {num(6), num(5), num(4), num(3), num(2), num(1)}; };

    // `k` is the component count; 1, 3 and 4 read as gray, RGB and CMYK, any other count marks the
    // fill solid without changing its colour. CMYK maps as (1-c)(1-K) per channel: c=1, K=0 gives
    // (0, 1, 1); K=1 gives black.
    auto setColor = [&](size_t k) {
        if (gs.fillPattern) {
            gs.fillSolid = false;
            return;
        }
        gs.fillSolid = true;
        if (k == 1) {
            double g = num(1);
            gs.fillRgb = {g, g, g};
        } else if (k == 3) {
            gs.fillRgb = {num(3), num(2), num(1)};
        } else if (k == 4) {
            double c = num(4), m = num(3), y = num(2), K = num(1);
            gs.fillRgb = {(1 - c) * (1 - K), (1 - m) * (1 - K), (1 - y) * (1 - K)};
        }
    };

    auto finishPath = [&](bool fill, bool stroke) {
        if (fill || stroke) {
            Box box = path;
            // A stroke widens the box by half the line width, scaled by the square root of the
            // CTM's determinant, plus half a point; a CTM scaling by 2 (determinant 4) with width
            // 3 grows it by 3.5.
            if (stroke && !box.Empty()) {
                const Matrix& m = gs.ctm;
                double grow = std::sqrt(std::fabs(m[0] * m[3] - m[1] * m[2])) * gs.lineWidth * 0.5 + 0.5;
                box.x0 -= grow;
                box.y0 -= grow;
                box.x1 += grow;
                box.y1 += grow;
            }
            // Only a fill with a solid, non-pattern colour is solid; a stroke alone uses the
            // stroke alpha.
            Paint(gs, box, fill && gs.fillSolid && !gs.fillPattern, gs.fillRgb, fill ? gs.fillAlpha : gs.strokeAlpha,
                  false);
        }
        if (pendingClip) {
            // An empty path leaves the clip unchanged instead of clipping everything away.
            if (!path.Empty()) gs.clip = gs.clip.Intersect(path);
            pendingClip = false;
        }
        path = Box();
    };

    // Translates the line matrix by (tx, ty) in text space and restarts the text matrix there.
    auto nextLine = [&](double tx, double ty) {
        ts.lm = Multiply({1, 0, 0, 1, tx, ty}, ts.lm);
        ts.tm = ts.lm;
    };

    // Two-byte fonts count byte pairs, rounding up: 5 bytes give 3 glyphs.
    auto glyphCount = [&](size_t bytes) -> double {
        return static_cast<double>(gs.fontTwoByte ? (bytes + 1) / 2 : bytes);
    };

    while (true) {
        // Each token costs one from this measurer's budget and one from the document-wide budget;
        // either running out ends the walk and every enclosing one through overBudget.
        if (--budget <= 0 || !doc_.SpendToken()) {
            overBudget = true;
            return;
        }
        const ContentToken token = ReadContentToken(content, pos);
        if (token.kind != ContentToken::Kind::Operator) {
            if (token.kind != ContentToken::Kind::Other) {
                ops.push_back(Operand::From(token));
            } else {
                // Arrays, dictionaries and other compound operands are parsed in full, charging
                // the same budget.
                ObjPtr parsed = ParseObject(content, pos, 0, &budget);
                if (!parsed) return;
                ops.push_back(Operand::From(std::move(parsed)));
            }
            if (ops.size() > kMaxOperands) ops.erase(ops.begin());
            continue;
        }
        Op op;
        // Unknown operators fall through to the operand clear below.
        if (FindOperator(token.text, op)) {
            const size_t n = ops.size();
            switch (op) {
                case Op::Save:
                    saved.push_back(gs);
                    if (saved.size() > kMaxSavedStates) saved.pop_front();
                    break;
                case Op::Restore:
                    if (!saved.empty()) {
                        gs = saved.back();
                        saved.pop_back();
                    }
                    break;
                case Op::Concat:
                    // The given matrix is applied first, then the current CTM.
                    if (n >= 6) gs.ctm = Multiply(lastMatrix(), gs.ctm);
                    break;
                case Op::LineWidth: gs.lineWidth = num(1); break;
                case Op::MoveLine:
                    if (n >= 2) path.ExtendTransformed(gs.ctm, num(2), num(1));
                    break;
                case Op::Curve:
                    if (n >= 6) {
                        path.ExtendTransformed(gs.ctm, num(6), num(5));
                        path.ExtendTransformed(gs.ctm, num(4), num(3));
                        path.ExtendTransformed(gs.ctm, num(2), num(1));
                    }
                    break;
                case Op::CurveShort:
                    if (n >= 4) {
                        path.ExtendTransformed(gs.ctm, num(4), num(3));
                        path.ExtendTransformed(gs.ctm, num(2), num(1));
                    }
                    break;
                case Op::Rect:
                    if (n >= 4) {
                        double x = num(4), y = num(3), w = num(2), h = num(1);
                        path.ExtendTransformed(gs.ctm, x, y);
                        path.ExtendTransformed(gs.ctm, x + w, y);
                        path.ExtendTransformed(gs.ctm, x, y + h);
                        path.ExtendTransformed(gs.ctm, x + w, y + h);
                    }
                    break;
                case Op::ClosePath: break;
                // n paints nothing but still applies a pending clip.
                case Op::EndPath: finishPath(false, false); break;
                case Op::Fill: finishPath(true, false); break;
                case Op::Stroke: finishPath(false, true); break;
                case Op::FillStroke: finishPath(true, true); break;
                case Op::Clip: pendingClip = true; break;
                case Op::Gray: setColor(1); break;
                case Op::Rgb: setColor(3); break;
                case Op::Cmyk: setColor(4); break;
                case Op::ColorSpace: {
                    const Operand* name = last(ObjKind::Name);
                    // A missing name leaves the space empty, which SetColor treats like a device
                    // space.
                    fillSpace = name ? std::string(name->text) : std::string();
                    gs.fillPattern = fillSpace == "Pattern";
                    if (gs.fillPattern) gs.fillSolid = false;
                    break;
                }
                case Op::SetColor: {
                    size_t k = 0;
                    while (k < n && ops[n - 1 - k].IsNumber()) ++k;
                    // A trailing name (a pattern) makes the fill non-solid, as in "/P1 scn" or
                    // "0.5 /P1 scn".
                    if (last(ObjKind::Name)) {
                        gs.fillSolid = false;
                    } else if (fillSpace == "DeviceGray" || fillSpace == "DeviceRGB" || fillSpace == "DeviceCMYK" ||
                               fillSpace.empty() || k == 1 || k == 3 || k == 4) {
                        setColor(k);
                    } else {
                        // E.g. two numbers in a named non-device space: the colour is unknown, so
                        // the fill counts as not solid.
                        gs.fillSolid = false;
                    }
                    break;
                }
                case Op::ExtGState:
                    if (const Operand* name = last(ObjKind::Name)) {
                        // Only fill alpha, stroke alpha and line width are taken from the
                        // graphics-state dictionary.
                        ObjPtr state = doc_.Get(doc_.Get(resources, "ExtGState"), name->text);
                        if (state->IsDict()) {
                            ObjPtr ca = doc_.Get(state, "ca");
                            if (ca->IsNumber()) gs.fillAlpha = ca->number;
                            ObjPtr CA = doc_.Get(state, "CA");
                            if (CA->IsNumber()) gs.strokeAlpha = CA->number;
                            ObjPtr lw = doc_.Get(state, "LW");
                            if (lw->IsNumber()) gs.lineWidth = lw->number;
                        }
                    }
                    break;
                case Op::BeginText: ts = TextState(); break;
                case Op::Font:
                    // The font name is the second-to-last operand; its metrics come from the
                    // per-resources cache.
                    if (n >= 2 && ops[n - 2].kind == ObjKind::Name) {
                        FontMetrics metrics = LoadFontMetrics(resources, ops[n - 2].text);
                        gs.fontAscent = metrics.ascent;
                        gs.fontDescent = metrics.descent;
                        gs.fontTwoByte = metrics.twoByte;
                    }
                    // The size is set even when no font name was given.
                    gs.fontSize = num(1);
                    break;
                case Op::MoveText: nextLine(num(2), num(1)); break;
                case Op::MoveTextLeading:
                    // TD also sets the leading to -ty: "0 -14 TD" gives a leading of 14.
                    gs.leading = -num(1);
                    nextLine(num(2), num(1));
                    break;
                case Op::TextMatrix:
                    // Tm replaces both matrices rather than multiplying.
                    if (n >= 6) ts.tm = ts.lm = lastMatrix();
                    break;
                case Op::NextLine: nextLine(0, -gs.leading); break;
                case Op::Leading: gs.leading = num(1); break;
                case Op::CharSpacing: gs.charSpacing = num(1); break;
                case Op::Rise: gs.rise = num(1); break;
                // Tz is a percentage: 100 gives 1.
                case Op::HorizontalScale: gs.horizontalScale = num(1) / 100; break;
                case Op::RenderMode: {
                    double mode = num(1);
                    // Modes outside 0..7 fall back to 0 (fill).
                    gs.renderMode = mode >= 0 && mode <= 7 ? static_cast<int32_t>(mode) : 0;
                    break;
                }
                case Op::ShowString:
                    if (const Operand* str = last(ObjKind::String)) ShowText(gs, ts, glyphCount(str->length), 0);
                    break;
                case Op::NextLineShow:
                    if (const Operand* str = last(ObjKind::String)) {
                        nextLine(0, -gs.leading);
                        ShowText(gs, ts, glyphCount(str->length), 0);
                    }
                    break;
                case Op::ShowArray:
                    if (const Operand* array = last(ObjKind::Array)) {
                        double count = 0;
                        double adjustment = 0;
                        // Numbers are thousandths of text space subtracted from the advance: at
                        // font size 10, -500 adds 5.
                        for (const ObjPtr& item : array->obj->items) {
                            if (item->kind == ObjKind::String) count += glyphCount(item->text.size());
                            else if (item->IsNumber()) adjustment -= item->number / 1000 * gs.fontSize;
                        }
                        ShowText(gs, ts, count, adjustment);
                    }
                    break;
                case Op::XObject:
                    if (const Operand* name = last(ObjKind::Name)) DrawXObject(gs, resources, name->text, formDepth);
                    break;
                // A shading paints the whole current clip and is never solid, so the canvas-colour
                // test cannot drop it.
                case Op::Shading: Paint(gs, gs.clip, false, gs.fillRgb, gs.fillAlpha, false); break;
                case Op::InlineImage:
                    // Moves past the image data so its bytes are not read as tokens, then counts
                    // it as a unit square.
                    pos = SkipInlineImage(content, pos);
                    Paint(gs, UnitSquare(gs.ctm), false, gs.fillRgb, gs.fillAlpha, false);
                    break;
            }
        }
        // Any operator, known or not, consumes the operands before it.
        ops.clear();
    }
}

// Widths are guessed at 0.55 em per glyph plus character spacing: at size 12, 10 glyphs and no
// spacing give 66 units, from 12 times the descent up to 12 times the ascent. Render modes 3 and 7
// paint nothing but still advance. Size 0 returns before the advance.
void InkMeasurer::ShowText(GraphicsState& gs, TextState& ts, double count, double adjustment) {
    if (gs.fontSize == 0) return;
    const double width = (gs.fontSize * 0.55 + gs.charSpacing) * count + adjustment;
    const double advance = width * gs.horizontalScale;
    if (gs.renderMode != 3 && gs.renderMode != 7 && count != 0) {
        const double y0 = gs.fontSize * gs.fontDescent + gs.rise;
        const double y1 = gs.fontSize * gs.fontAscent + gs.rise;
        // The text box is mapped through tm then the CTM; the horizontal scale widens the advance
        // only.
        const Matrix m = Multiply(ts.tm, gs.ctm);
        Box box;
        box.ExtendTransformed(m, 0, y0);
        box.ExtendTransformed(m, advance, y0);
        box.ExtendTransformed(m, 0, y1);
        box.ExtendTransformed(m, advance, y1);
        // Text is never solid, so its colour is never compared with the canvas.
        Paint(gs, box, false, gs.fillRgb, gs.fillAlpha, true);
    }
    // Advances along the text baseline in text space.
    ts.tm = Multiply({1, 0, 0, 1, advance, 0}, ts.tm);
}

// Images count as their unit square; forms are walked recursively in a copy of the state, with
// their Matrix applied and the clip narrowed to their BBox; a form that cannot be decoded counts
// as paint over its whole clipped area.
void InkMeasurer::DrawXObject(GraphicsState& gs, const ObjPtr& resources, std::string_view name, int formDepth) {
    ObjPtr xobject = doc_.Get(doc_.Get(resources, "XObject"), name);
    if (xobject->kind != ObjKind::Stream) return;
    ObjPtr subtype = doc_.Get(xobject, "Subtype");
    if (subtype->IsName("Image")) {
        Paint(gs, UnitSquare(gs.ctm), false, gs.fillRgb, gs.fillAlpha, false);
        return;
    }
    // Subtypes other than Image and Form are ignored.
    if (!subtype->IsName("Form") || formDepth > kMaxFormDepth) return;

    GraphicsState fs = gs;
    ObjPtr matrix = doc_.Get(xobject, "Matrix");
    if (matrix->kind == ObjKind::Array && matrix->items.size() >= 6) {
        Matrix m;
        // Missing or non-numeric entries take the identity's values.
        for (size_t i = 0; i < 6; ++i) m[i] = doc_.NumberOr(matrix->items[i], kIdentity[i]);
        fs.ctm = Multiply(m, fs.ctm);
    }
    ObjPtr bbox = doc_.Get(xobject, "BBox");
    if (bbox->kind == ObjKind::Array && bbox->items.size() >= 4) {
        double e[4];
        for (size_t i = 0; i < 4; ++i) e[i] = doc_.NumberOr(bbox->items[i], 0);
        Box box;
        box.ExtendTransformed(fs.ctm, e[0], e[1]);
        box.ExtendTransformed(fs.ctm, e[2], e[1]);
        box.ExtendTransformed(fs.ctm, e[0], e[3]);
        box.ExtendTransformed(fs.ctm, e[2], e[3]);
        fs.clip = box.Intersect(fs.clip);
        // A BBox wholly outside the clip makes the form invisible, so it is not decoded at all.
        if (fs.clip.Empty()) return;
    }
    ObjPtr own = doc_.Get(xobject, "Resources");
    // A form without its own Resources uses the caller's.
    const ObjPtr& formResources = own->IsDict() ? own : resources;
    std::string data;
    if (doc_.DecodeStream(xobject, data)) {
        // Charges one token per 256 decoded bytes each time the form is drawn: a 1 MiB form costs
        // 4096.
        budget -= static_cast<int64_t>(data.size() / kFormBytesPerToken);
        WalkContent(data, formResources, fs, formDepth + 1);
    } else {
        Paint(fs, fs.clip, false, fs.fillRgb, fs.fillAlpha, false);
    }
}

// Cached per resources object and name, including names that resolve to nothing. Type0 fonts are
// two-byte and read the first descendant's descriptor; Type3 fonts scale their FontBBox by the
// FontMatrix; other fonts read Ascent and Descent from their descriptor. Without a descriptor
// dictionary the metrics keep their defaults.
FontMetrics InkMeasurer::LoadFontMetrics(const ObjPtr& resources, std::string_view name) {
    auto& perResources = fontCache_[resources];
    auto cached = perResources.find(name);
    if (cached != perResources.end()) return cached->second;

    FontMetrics metrics;
    ObjPtr font = doc_.Get(doc_.Get(resources, "Font"), name);
    if (font->IsDict()) {
        ObjPtr subtype = doc_.Get(font, "Subtype");
        ObjPtr described = font;
        bool fromDescriptor = true;
        if (subtype->IsName("Type0")) {
            metrics.twoByte = true;
            ObjPtr descendants = doc_.Get(font, "DescendantFonts");
            if (descendants->kind == ObjKind::Array && !descendants->items.empty()) {
                // The descendant is resolved, as array items may be references.
                described = doc_.Resolve(descendants->items[0]);
            }
        } else if (subtype->IsName("Type3")) {
            fromDescriptor = false;
            ObjPtr bbox = doc_.Get(font, "FontBBox");
            if (bbox->kind == ObjKind::Array && bbox->items.size() >= 4) {
                double y0 = doc_.NumberOr(bbox->items[1], 0);
                double y1 = doc_.NumberOr(bbox->items[3], 0);
                double s = 0.001, t = 0;
                ObjPtr fm = doc_.Get(font, "FontMatrix");
                if (fm->kind == ObjKind::Array && fm->items.size() >= 6) {
                    // Only the vertical scale and offset of the FontMatrix matter; a missing entry
                    // reads as 0.
                    s = doc_.NumberOr(fm->items[3], 0);
                    t = doc_.NumberOr(fm->items[5], 0);
                }
                // E.g. FontBBox [0 -200 1000 800] with the default 0.001 scale gives ascent 0.8
                // and descent -0.2; Type3 values are not clamped.
                metrics.ascent = std::max(s * y0 + t, s * y1 + t);
                metrics.descent = std::min(s * y0 + t, s * y1 + t);
            }
        }
        if (fromDescriptor) {
            ObjPtr descriptor = doc_.Get(described, "FontDescriptor");
            if (descriptor->IsDict()) {
                double a = doc_.NumberOr(doc_.Get(descriptor, "Ascent"), 0);
                double d = doc_.NumberOr(doc_.Get(descriptor, "Descent"), 0);
                // A positive Descent has its sign flipped.
                if (d > 0) d = -d;
                ObjPtr bbox = doc_.Get(descriptor, "FontBBox");
                if (bbox->kind == ObjKind::Array && bbox->items.size() >= 4) {
                    // A zero or absent Ascent falls back to the FontBBox top; a zero Descent falls
                    // back to a negative FontBBox bottom.
                    if (a == 0) a = doc_.NumberOr(bbox->items[3], 0);
                    double by0 = doc_.NumberOr(bbox->items[1], 0);
                    if (d == 0 && by0 < 0) d = by0;
                }
                // Clamped: Ascent 718 and Descent 207 give ascent max(0.718, 0.75) = 0.75 and
                // descent min(-0.207, -0.2) = -0.207.
                metrics.ascent = std::max(a > 0 ? a / 1000 : 0.9, 0.75);
                metrics.descent = std::min(d < 0 ? d / 1000 : -0.25, -0.2);
            }
        }
    }
    perResources.emplace(std::string(name), metrics);
    return metrics;
}

// Filters in order (clip, transparency, first canvas paint, canvas-coloured fill, fixed rectangle)
// before counting a paint and lowering the lowest y seen.
void InkMeasurer::Paint(const GraphicsState& state, Box box, bool solid, const std::array<double, 3>& rgb,
                        double alpha, bool text) {
    if (box.Empty()) return;
    box = box.Intersect(state.clip);
    if (box.Empty()) return;
    // Alpha of 0.001 or less counts as invisible.
    if (alpha <= 0.001) return;

    const bool coversPage = Covers(box, pageBox_);
    const bool first = !firstPaintSeen_;
    // Set for the first visible paint whatever the options, so only that one paint, across all
    // walks, can be taken as the canvas.
    firstPaintSeen_ = true;
    if (first && options_.canvasPainted && (coversPage || Covers(box, canvasBox_))) {
        Trace("[ink] canvas skipped (first page-covering paint)\n");
        return;
    }

    if (solid) {
        Trace("[ink] fill rgb %.3f %.3f %.3f y %.1f-%.1f%s\n", rgb[0], rgb[1], rgb[2], box.y0, box.y1,
              coversPage ? " (covers page)" : "");
        static constexpr std::array<double, 3> kWhite{1, 1, 1};
        // A solid fill within 0.01 of the canvas colour on every channel is background; unpainted
        // canvases compare against white, so (0.995, 1, 1) is skipped.
        const auto& canvas = options_.canvasPainted ? options_.canvasRgb : kWhite;
        if (std::fabs(rgb[0] - canvas[0]) <= 0.01 && std::fabs(rgb[1] - canvas[1]) <= 0.01 &&
            std::fabs(rgb[2] - canvas[2]) <= 0.01) {
            return;
        }
    }

    if (fixedRuleOn_ && !options_.fixedRects.empty()) {
        // Converts the device box to points from the page's top-left: with a page top at 792, a
        // box from y 700 to 720 gives top 72 and bottom 92.
        const double left = box.x0 - pageBox_.x0;
        const double right = box.x1 - pageBox_.x0;
        const double top = pageBox_.y1 - box.y1;
        const double bottom = pageBox_.y1 - box.y0;
        // Text may overrun a rectangle's right edge by a quarter of its estimated width plus 2
        // points: 40 wide gives 12.
        const double tolerance = text ? (right - left) * 0.25 + 2 : 0;
        for (const InkRect& r : options_.fixedRects) {
            // The paint is dropped only when it lies wholly inside one rectangle.
            if (left >= r.left && right <= r.right + tolerance && top >= r.top && bottom <= r.bottom) {
                ++excludedCount;
                Trace("[ink] fixed-box paint skipped y %.1f-%.1f x %.1f-%.1f (rect %.1f,%.1f-%.1f,%.1f from top)\n",
                      box.y0, box.y1, box.x0, box.x1, r.left, r.top, r.right, r.bottom);
                return;
            }
        }
    }

    ++paintCount;
    hasInk = true;
    // Device y grows upward, so the smallest y0 is the lowest point painted on the page.
    if (box.y0 < minY) minY = box.y0;
    if (text) {
        if (box.y0 < minYText) minYText = box.y0;
    } else {
        if (box.y0 < minYGeom) minYGeom = box.y0;
    }
    Trace("[ink] paint y %.1f-%.1f x %.1f-%.1f %s%s\n", box.y0, box.y1, box.x0, box.x1, solid ? "solid " : "",
          coversPage ? "(covers page)" : "");
}

}  // namespace pdfink
