#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pdfink/Obj.h"

namespace pdfink {

// NUL, TAB, LF, FF, CR and SPACE.
bool IsWhite(unsigned char c);
// White space and ( ) < > [ ] { } / %.
bool IsDelimiter(unsigned char c);

// Skips white space and comments ("%" up to the next LF or CR).
void SkipWhiteAndComments(std::string_view buf, size_t& pos);

// Whether `word` stands at `pos` (a plain byte comparison).
bool WordAt(std::string_view buf, size_t pos, std::string_view word);

// Parses one object at `pos` (after white space and comments) and moves `pos` past it.
// Returns an empty pointer at the end of the buffer, when depth exceeds 64, or when nothing
// could be parsed. When `budget` is given, every element read into an array or dictionary
// costs one unit, and a container stops reading once the budget is spent: the content
// interpreter's token budget then also bounds the objects one huge array could create.
ObjPtr ParseObject(std::string_view buf, size_t& pos, int depth, int64_t* budget = nullptr);

// ParseObject, but "n g R" (two numbers in [0, 1e9) and the keyword R) gives a Reference.
ObjPtr ParseObjectOrReference(std::string_view buf, size_t& pos, int depth, int64_t* budget = nullptr);

}  // namespace pdfink
