#pragma once

#include <cstdint>
#include <string>

#include "pdfink/Document.h"
#include "pdfink/Ink.h"

namespace pdfink {

// Measures one page (0-based index `n`) as the ink pass does, including the second
// measurement without the fixed-box rule. False only for an unusable MediaBox, with `error`
// set; an unreadable or over-budget page is a record with readable = false.
bool MeasurePage(Document& doc, const ObjPtr& page, int32_t n, const InkOptions& options, PageInk& record,
                 std::string& error);

}  // namespace pdfink
