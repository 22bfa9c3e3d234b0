#pragma once

#include <string>

// The measurement mode's one line (no line break): the ink pass with default options on `path`
// as a JSON object: ok, pages, lastPage, inkEnd, inkEndText, inkEndGeom, pageHeight, examined,
// readable, error.
std::string InkMeasureJson(const std::string& path);

// Prints InkMeasureJson(path) and a line break to standard output, flushes, returns 0.
int RunInkMeasure(const std::string& path);
