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

// A token of a content stream read without allocating: an operator word, a number, a name
// without "#" escapes (its text is a view into the buffer) or a hexadecimal string (only its
// decoded length is kept). Each gives exactly what ParseObject would give for it.
struct ContentToken {
    enum class Kind { Other, Operator, Number, Name, HexString };
    Kind kind = Kind::Other;
    std::string_view text;  // Operator: the word; Name: the characters after "/"
    double number = 0;
    size_t length = 0;      // HexString: number of decoded bytes
};
// Reads the next token when it is one of the kinds above. Otherwise (Kind::Other) leaves `pos`
// at the start of the next token, or at the end, for ParseObject.
ContentToken ReadContentToken(std::string_view buf, size_t& pos);

// ParseObject, but "n g R" (two numbers in [0, 1e9) and the keyword R) gives a Reference.
ObjPtr ParseObjectOrReference(std::string_view buf, size_t& pos, int depth, int64_t* budget = nullptr);

}  // namespace pdfink
