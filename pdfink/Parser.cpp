/*
 * Parses PDF object syntax and tokenises content streams. ParseObject chooses a parser from the
 * first byte: name, literal or hex string, dictionary, array, number, boolean, null or keyword.
 * Container elements go through ParseObjectOrReference, which spots "n g R" by looking ahead and
 * otherwise rewinds. Nesting is capped by kMaxDepth, and an optional shared budget is decremented
 * once per container element. ReadContentToken is a lighter tokeniser for content streams; it
 * tries ReadPlainNumber before the general number path, and returns an empty-kind token for forms
 * it leaves to its caller.
 */
#include "pdfink/Parser.h"

#include <charconv>
#include <cstring>

namespace pdfink {

namespace {

// Beyond this depth ParseObject returns null, which ends the enclosing container at that point.
constexpr int kMaxDepth = 64;
// Numbers at or above this bound are never read as references, which keeps the int32_t casts in
// range.
constexpr double kMaxRefNumber = 1000000000.0;

// Each byte maps to its hex digit value, or -1 for a non-hex byte; the table is built at compile
// time.
struct HexTable {
    signed char value[256] = {};
    constexpr HexTable() {
        for (int c = 0; c < 256; ++c) value[c] = -1;
        for (int c = 0; c < 10; ++c) value['0' + c] = static_cast<signed char>(c);
        for (int c = 0; c < 6; ++c) {
            value['a' + c] = static_cast<signed char>(10 + c);
            value['A' + c] = static_cast<signed char>(10 + c);
        }
    }
};
constexpr HexTable kHex{};

int HexValue(unsigned char c) { return kHex.value[c]; }

// Both TokenStart and ReadContentToken skip these bytes wherever a token would start, instead of
// failing on them.
bool IsSkippedCloser(unsigned char c) {
    return c == ')' || c == '>' || c == ']' || c == '{' || c == '}';
}

bool IsNumberStart(unsigned char c) {
    return c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9');
}

// Returns the index of the first delimiter at or after pos, or buf.size() if there is none.
size_t TokenEnd(std::string_view buf, size_t pos) {
    while (pos < buf.size() && !IsDelimiter(static_cast<unsigned char>(buf[pos]))) ++pos;
    return pos;
}

// Plain decimals (the bulk of a content stream) in one pass: sign, digits, one dot, at most
// 15 digits, ending at a delimiter. False when the token needs the general path. 15 digits
// are exact in a double and one division by an exact power of ten is correctly rounded, so
// the value equals the C library's.
bool ReadPlainNumber(std::string_view buf, size_t& pos, double& value) {
    static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8,
                                        1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const char* p = buf.data() + pos;
    const char* const end = buf.data() + buf.size();
    // p is read before any bounds check, so callers must pass pos below buf.size().
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    uint64_t mantissa = 0;
    const char* const whole = p;
    while (p < end && static_cast<unsigned>(*p - '0') < 10) mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0');
    const ptrdiff_t wholeDigits = p - whole;
    ptrdiff_t fraction = 0;
    if (p < end && *p == '.') {
        const char* const dot = ++p;
        while (p < end && static_cast<unsigned>(*p - '0') < 10) mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0');
        fraction = p - dot;
    }
    // Example: "-12.50" gives mantissa 1250 and fraction 2, so value -12.5. A lone sign or dot has
    // no digits and is rejected, and 16 or more digits go to the general path.
    if (wholeDigits + fraction == 0 || wholeDigits + fraction > 15) return false;
    // Tokens such as "1e5" or "1.2.3" stop at a non-delimiter byte and are left to the general
    // path.
    if (p < end && !IsDelimiter(static_cast<unsigned char>(*p))) return false;
    // The digit cap keeps fraction within 0..15, so the kPow10 index is always in range.
    const double v = static_cast<double>(mantissa) / kPow10[fraction];
    value = negative ? -v : v;
    pos = static_cast<size_t>(p - buf.data());
    return true;
}

// The C library's decimal conversion of a number token, without its locale dependence:
// the longest valid prefix counts; infinities, NaNs, hexadecimal forms and out-of-range
// values give 0 so that no non-finite number enters the geometry.
double ParseNumberToken(std::string_view token) {
    size_t plainEnd = 0;
    double plain = 0;
    if (ReadPlainNumber(token, plainEnd, plain)) return plain;
    size_t start = 0;
    bool negative = false;
    if (start < token.size() && (token[start] == '+' || token[start] == '-')) {
        negative = token[start] == '-';
        ++start;
    }
    if (start >= token.size()) return 0;
    unsigned char first = static_cast<unsigned char>(token[start]);
    // Only a digit or a dot may follow the sign, so "inf" and "nan" give 0 here.
    if (!(first == '.' || (first >= '0' && first <= '9'))) return 0;
    double value = 0;
    // from_chars is locale-independent and does not accept a leading '+', which is why the sign is
    // stripped first. It parses the longest valid prefix: "12abc" gives 12 and "0x1A" gives 0,
    // while "1e400" is out of range and gives 0.
    auto [ptr, ec] = std::from_chars(token.data() + start, token.data() + token.size(), value,
                                     std::chars_format::general);
    (void)ptr;
    if (ec != std::errc()) return 0;
    return negative ? -value : value;
}

ObjPtr ParseName(std::string_view buf, size_t& pos) {
    auto obj = Obj::Make(ObjKind::Name);
    ++pos;  // "/"
    while (pos < buf.size() && !IsDelimiter(static_cast<unsigned char>(buf[pos]))) {
        // Copy the run up to the next "#" or delimiter at once.
        size_t run = pos;
        while (run < buf.size() && buf[run] != '#' && !IsDelimiter(static_cast<unsigned char>(buf[run]))) ++run;
        if (run > pos) {
            obj->text.append(buf.data() + pos, run - pos);
            pos = run;
            continue;
        }
        char c = buf[pos];
        // A '#' not followed by two hex digits is kept as a literal character.
        if (c == '#' && pos + 2 < buf.size()) {
            int hi = HexValue(static_cast<unsigned char>(buf[pos + 1]));
            int lo = HexValue(static_cast<unsigned char>(buf[pos + 2]));
            if (hi >= 0 && lo >= 0) {
                obj->text.push_back(static_cast<char>(hi * 16 + lo));
                pos += 3;
                continue;
            }
        }
        obj->text.push_back(c);
        ++pos;
    }
    return obj;
}

// Balanced inner parentheses are kept as text. An unterminated string runs to the end of the
// buffer.
ObjPtr ParseLiteralString(std::string_view buf, size_t& pos) {
    auto obj = Obj::Make(ObjKind::String);
    std::string& out = obj->text;
    ++pos;  // "("
    int nesting = 1;
    while (pos < buf.size()) {
        char c = buf[pos++];
        if (c == '\\') {
            if (pos >= buf.size()) break;
            char e = buf[pos++];
            switch (e) {
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                // A backslash before a line break joins the lines without adding a byte; "\\\r\n"
                // drops both break bytes.
                case '\n': break;
                case '\r':
                    if (pos < buf.size() && buf[pos] == '\n') ++pos;
                    break;
                default:
                    if (e >= '0' && e <= '7') {
                        int value = e - '0';
                        // Takes up to three octal digits and keeps only the low byte, e.g. \12
                        // gives byte 10.
                        for (int i = 0; i < 2 && pos < buf.size() && buf[pos] >= '0' && buf[pos] <= '7'; ++i) {
                            value = value * 8 + (buf[pos++] - '0');
                        }
                        out.push_back(static_cast<char>(value & 0xFF));
                    } else {
                        // An unknown escape keeps just the escaped character, e.g. \( gives '('.
                        out.push_back(e);
                    }
            }
        } else if (c == '(') {
            ++nesting;
            out.push_back(c);
        } else if (c == ')') {
            if (--nesting == 0) break;
            out.push_back(c);
        } else {
            out.push_back(c);
        }
    }
    return obj;
}

// Non-hex bytes, white space included, are ignored. An odd final digit is padded with a low zero,
// e.g. "<ABC>" gives bytes AB and C0. A missing '>' consumes the rest of the buffer.
ObjPtr ParseHexString(std::string_view buf, size_t& pos) {
    auto obj = Obj::Make(ObjKind::String);
    ++pos;  // "<"
    const size_t close = buf.find('>', pos);
    const size_t end = close == std::string_view::npos ? buf.size() : close;
    obj->text.reserve((end - pos + 1) / 2);
    int high = -1;
    for (; pos < end; ++pos) {
        int v = HexValue(static_cast<unsigned char>(buf[pos]));
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            obj->text.push_back(static_cast<char>(high * 16 + v));
            high = -1;
        }
    }
    if (close != std::string_view::npos) ++pos;  // ">"
    if (high >= 0) obj->text.push_back(static_cast<char>(high * 16));
    return obj;
}

// A null budget means no limit. Otherwise the counter is decremented and the call fails once it
// reaches zero, so a budget of N allows N - 1 elements in all.
bool Spend(int64_t* budget) {
    if (!budget) return true;
    return --*budget > 0;
}

ObjPtr ParseDictionary(std::string_view buf, size_t& pos, int depth, int64_t* budget) {
    auto obj = Obj::Make(ObjKind::Dictionary);
    pos += 2;  // "<<"
    while (true) {
        SkipWhiteAndComments(buf, pos);
        if (WordAt(buf, pos, ">>")) {
            pos += 2;
            break;
        }
        // The budget is shared by all nested containers, so a stop deep inside ends each enclosing
        // container in turn.
        if (!Spend(budget)) break;
        ObjPtr key = ParseObject(buf, pos, depth + 1, budget);
        if (!key) break;
        // A key that is not a name is dropped without reading a value, so the next item is then
        // read as a key. A repeated key keeps its last value.
        if (key->kind != ObjKind::Name) continue;
        ObjPtr value = ParseObjectOrReference(buf, pos, depth + 1, budget);
        if (!value) break;
        obj->entries[key->text] = std::move(value);
    }
    return obj;
}

ObjPtr ParseArray(std::string_view buf, size_t& pos, int depth, int64_t* budget) {
    auto obj = Obj::Make(ObjKind::Array);
    ++pos;  // "["
    while (true) {
        SkipWhiteAndComments(buf, pos);
        // An array with no closing ']' ends at the end of the buffer, keeping the items read so
        // far.
        if (pos >= buf.size()) break;
        if (buf[pos] == ']') {
            ++pos;
            break;
        }
        if (!Spend(budget)) break;
        ObjPtr item = ParseObjectOrReference(buf, pos, depth + 1, budget);
        if (!item) break;
        obj->items.push_back(std::move(item));
    }
    return obj;
}

// Moves to where ParseObject would start reading its token: past white space, comments and
// stray closing delimiters. Lets reference detection look ahead without parsing containers.
size_t TokenStart(std::string_view buf, size_t pos) {
    while (true) {
        SkipWhiteAndComments(buf, pos);
        if (pos < buf.size() && IsSkippedCloser(static_cast<unsigned char>(buf[pos]))) {
            ++pos;
            continue;
        }
        return pos;
    }
}

}  // namespace

void SkipWhiteAndComments(std::string_view buf, size_t& pos) {
    while (pos < buf.size()) {
        unsigned char c = static_cast<unsigned char>(buf[pos]);
        if (IsWhite(c)) {
            ++pos;
        } else if (c == '%') {
            while (pos < buf.size() && buf[pos] != '\n' && buf[pos] != '\r') ++pos;
        } else {
            break;
        }
    }
}

bool WordAt(std::string_view buf, size_t pos, std::string_view word) {
    // The first test keeps buf.size() - pos from wrapping around when pos is past the end.
    return pos <= buf.size() && buf.size() - pos >= word.size() &&
           std::memcmp(buf.data() + pos, word.data(), word.size()) == 0;
}

// For "<<", names containing '#', delimiters such as '(' or '[', and the words true, false and
// null, it returns a token of the default kind with pos at that token's first byte, so the caller
// has to deal with them.
ContentToken ReadContentToken(std::string_view buf, size_t& pos) {
    ContentToken token;
    const size_t n = buf.size();
    while (pos < n) {
        const unsigned char c = static_cast<unsigned char>(buf[pos]);
        if (IsWhite(c) || IsSkippedCloser(c)) {
            ++pos;
        } else if (c == '%') {
            while (pos < n && buf[pos] != '\n' && buf[pos] != '\r') ++pos;
        } else {
            break;
        }
    }
    if (pos >= n) return token;
    const unsigned char c = static_cast<unsigned char>(buf[pos]);
    // The plain-number fast path comes first. Numbers it rejects, such as "1e5", reach the general
    // path below.
    if (IsNumberStart(c) && ReadPlainNumber(buf, pos, token.number)) {
        token.kind = ContentToken::Kind::Number;
        return token;
    }
    if (c == '/') {
        size_t end = TokenEnd(buf, pos + 1);
        std::string_view name = buf.substr(pos + 1, end - pos - 1);
        if (name.find('#') != std::string_view::npos) return token;
        token.kind = ContentToken::Kind::Name;
        token.text = name;
        pos = end;
        return token;
    }
    if (c == '<') {
        if (pos + 1 < buf.size() && buf[pos + 1] == '<') return token;
        size_t close = buf.find('>', pos + 1);
        size_t end = close == std::string_view::npos ? buf.size() : close;
        size_t digits = 0;
        // The hex string is only counted, not decoded: length is the number of bytes it decodes
        // to, with an odd digit count rounded up, e.g. 3 digits give 2.
        for (size_t i = pos + 1; i < end; ++i) digits += HexValue(static_cast<unsigned char>(buf[i])) >= 0;
        token.kind = ContentToken::Kind::HexString;
        token.length = (digits + 1) / 2;
        pos = close == std::string_view::npos ? end : close + 1;
        return token;
    }
    if (IsDelimiter(c)) return token;
    const size_t end = TokenEnd(buf, pos);
    const std::string_view word = buf.substr(pos, end - pos);
    if (IsNumberStart(c)) {
        token.kind = ContentToken::Kind::Number;
        token.number = ParseNumberToken(word);
        pos = end;
        return token;
    }
    if (word == "true" || word == "false" || word == "null") return token;
    token.kind = ContentToken::Kind::Operator;
    token.text = word;
    pos = end;
    return token;
}

ObjPtr ParseObject(std::string_view buf, size_t& pos, int depth, int64_t* budget) {
    if (depth > kMaxDepth) return nullptr;
    // Stray closers are skipped first, so a lone ']' or ')' never stops parsing.
    pos = TokenStart(buf, pos);
    if (pos >= buf.size()) return nullptr;
    unsigned char c = static_cast<unsigned char>(buf[pos]);
    if (c == '/') return ParseName(buf, pos);
    if (c == '(') return ParseLiteralString(buf, pos);
    if (c == '<') {
        if (pos + 1 < buf.size() && buf[pos + 1] == '<') return ParseDictionary(buf, pos, depth, budget);
        return ParseHexString(buf, pos);
    }
    if (c == '[') return ParseArray(buf, pos, depth, budget);
    size_t end = TokenEnd(buf, pos);
    std::string_view token = buf.substr(pos, end - pos);
    pos = end;
    if (IsNumberStart(c)) {
        auto obj = Obj::Make(ObjKind::Number);
        obj->number = ParseNumberToken(token);
        return obj;
    }
    if (token == "true" || token == "false") {
        auto obj = Obj::Make(ObjKind::Boolean);
        obj->boolValue = token == "true" ? 1 : 0;
        return obj;
    }
    if (token == "null") return Obj::MakeNull();
    // Any other word, "R" and operator names included, becomes a Keyword.
    auto obj = Obj::Make(ObjKind::Keyword);
    obj->text.assign(token);
    return obj;
}

ObjPtr ParseObjectOrReference(std::string_view buf, size_t& pos, int depth, int64_t* budget) {
    ObjPtr first = ParseObject(buf, pos, depth, budget);
    // Only a number can start a reference; anything else is returned as parsed.
    if (!first || first->kind != ObjKind::Number) return first;
    const size_t afterFirst = pos;
    // Only a number token can be the generation, and only the bare word "R" can follow it;
    // looking at the next token's first byte avoids parsing (and then discarding) a whole
    // container, which would make nested arrays cost exponential time.
    size_t p = TokenStart(buf, pos);
    if (p < buf.size() && IsNumberStart(static_cast<unsigned char>(buf[p]))) {
        ObjPtr second = ParseObject(buf, p, depth, budget);
        if (second && second->kind == ObjKind::Number && first->number >= 0 && first->number < kMaxRefNumber &&
            second->number >= 0 && second->number < kMaxRefNumber) {
            size_t q = TokenStart(buf, p);
            // The 'R' must be followed by a delimiter or the end of the buffer, so a word such as
            // "RG" after two numbers is not taken as a reference.
            if (q < buf.size() && buf[q] == 'R' &&
                (q + 1 >= buf.size() || IsDelimiter(static_cast<unsigned char>(buf[q + 1])))) {
                auto ref = Obj::Make(ObjKind::Reference);
                ref->refNumber = static_cast<int32_t>(first->number);
                ref->refGeneration = static_cast<int32_t>(second->number);
                pos = q + 1;
                return ref;
            }
        }
    }
    // When this is not a reference, pos rewinds to just after the first number, so the second
    // number is read again as its own item, e.g. "[1 2 3]" yields three numbers.
    pos = afterFirst;
    return first;
}

}  // namespace pdfink
