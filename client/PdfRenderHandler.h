#pragma once

#include "chromium/Client.h"

// The off-screen view: its size becomes the page's viewport. Steps change the numbers and then
// tell the browser (WasResized); no pixels are ever copied.
class PdfRenderHandler : public chromium::RenderHandler {
public:
    PdfRenderHandler(int width, int height) : width(width), height(height) {}
    void GetViewRect(chromium::BrowserPtr, chromium::Rect& rect) override { rect = {0, 0, width, height}; }

    int width;
    int height;
};
