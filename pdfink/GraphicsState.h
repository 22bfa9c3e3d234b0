#pragma once

#include <array>
#include <cstdint>

namespace pdfink {

// Row-vector affine matrix [a b c d e f]: x' = a x + c y + e, y' = b x + d y + f.
using Matrix = std::array<double, 6>;

constexpr Matrix kIdentity{1, 0, 0, 1, 0, 0};

// m × n: m applied first.
inline Matrix Multiply(const Matrix& m, const Matrix& n) {
    return {m[0] * n[0] + m[1] * n[2],        m[0] * n[1] + m[1] * n[3],
            m[2] * n[0] + m[3] * n[2],        m[2] * n[1] + m[3] * n[3],
            m[4] * n[0] + m[5] * n[2] + n[4], m[4] * n[1] + m[5] * n[3] + n[5]};
}

// Axis-aligned box x0 y0 x1 y1; empty when x0 > x1 or y0 > y1.
struct Box {
    double x0 = 1e300;
    double y0 = 1e300;
    double x1 = -1e300;
    double y1 = -1e300;

    bool Empty() const { return x0 > x1 || y0 > y1; }
    void Extend(double x, double y) {
        if (x < x0) x0 = x;
        if (x > x1) x1 = x;
        if (y < y0) y0 = y;
        if (y > y1) y1 = y;
    }
    void ExtendTransformed(const Matrix& m, double x, double y) {
        Extend(m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]);
    }
    Box Intersect(const Box& o) const {
        Box r;
        r.x0 = x0 > o.x0 ? x0 : o.x0;
        r.y0 = y0 > o.y0 ? y0 : o.y0;
        r.x1 = x1 < o.x1 ? x1 : o.x1;
        r.y1 = y1 < o.y1 ? y1 : o.y1;
        return r;
    }
};

// What the content interpreter tracks of the PDF graphics state; saved whole by "q".
struct GraphicsState {
    Matrix ctm = kIdentity;
    Box clip;  // device space; the page's MediaBox at the start
    std::array<double, 3> fillRgb{0, 0, 0};
    bool fillSolid = true;
    bool fillPattern = false;
    double fillAlpha = 1;
    double strokeAlpha = 1;
    double lineWidth = 1;
    double fontAscent = 0.9;  // text-space units per unit of font size
    double fontDescent = -0.25;
    bool fontTwoByte = false;
    double fontSize = 0;
    double charSpacing = 0;
    double horizontalScale = 1;
    double rise = 0;
    double leading = 0;
    int32_t renderMode = 0;
};

}  // namespace pdfink
