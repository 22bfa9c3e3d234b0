#pragma once

#include <string>

// Page-script helpers shared by the content-end marker and the ink measurement. They expect
// `de` (the root element, not null) and `body` (possibly null) in scope and define:
//   sy            vertical scroll offset (document = viewport + sy)
//   cs(e)         computed style
//   len(v)        a computed length as a number; 0 when empty, unparsable or a percentage
//   clips(e)      overflow not visible, paint containment or a clip path
//   w(t)          t with lone surrogates replaced, so every answer parses as JSON
//   measureBodyClips()  the body scrolls its own overflowing content inside a clipping root
//   bodyBox()     the body's laid-out box and bottom margin collapsing, viewport coordinates:
//                 {top, height, contentEnd, chain, outer}; chain is the last element of the
//                 bottom-margin chain (the body when it did not leave it), outer the bottom of
//                 the body's margin box as flow sees it
std::string FlowGeometryStatements();
