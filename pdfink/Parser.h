#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pdfink/Obj.h"

namespace pdfink {

namespace detail {
// Bit 1: white space (NUL, TAB, LF, FF, CR, SPACE); bit 2: delimiter (white space and
// ( ) < > [ ] { } / %).
constexpr unsigned char kWhiteBit = 1;
constexpr unsigned char kDelimiterBit = 2;
struct CharClasses {
    unsigned char table[256] = {};
    constexpr CharClasses() {
        for (unsigned char c : {0, 9, 10, 12, 13, 32}) table[c] = kWhiteBit | kDelimiterBit;
        for (unsigned char c : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'}) table[c] = kDelimiterBit;
    }
};
inline constexpr CharClasses kCharClasses{};
}  // namespace detail

inline bool IsWhite(unsigned char c) { return detail::kCharClasses.table[c] & detail::kWhiteBit; }
inline bool IsDelimiter(unsigned char c) { return detail::kCharClasses.table[c] & detail::kDelimiterBit; }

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

enum class BareToken { None, Operator, Number };
// Reads the next token when ParseObject would make it a Keyword (Operator: `word` is set) or a
// Number (`number` is set), without allocating an object; otherwise leaves `pos` at the start
// of the next token and returns None. Lets the content interpreter read its most common
// tokens cheaply.
BareToken ReadBareToken(std::string_view buf, size_t& pos, std::string_view& word, double& number);

// ParseObject, but "n g R" (two numbers in [0, 1e9) and the keyword R) gives a Reference.
ObjPtr ParseObjectOrReference(std::string_view buf, size_t& pos, int depth, int64_t* budget = nullptr);

}  // namespace pdfink
