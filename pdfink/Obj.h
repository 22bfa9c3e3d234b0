#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pdfink {

enum class ObjKind : int32_t {
    Null = 0,
    Boolean = 1,
    Number = 2,
    String = 3,
    Name = 4,
    Array = 5,
    Dictionary = 6,
    Stream = 7,
    Reference = 8,
    Keyword = 9,
};

struct Obj;
// Objects are shared between the document cache, containers and callers, and never copied.
using ObjPtr = std::shared_ptr<Obj>;

// One PDF value of any kind. A Stream is a Dictionary that also has data in the file buffer.
struct Obj {
    ObjKind kind = ObjKind::Null;
    int32_t boolValue = 0;
    double number = 0;
    std::string text;  // String bytes, decoded Name characters, or the Keyword's word
    std::vector<ObjPtr> items;
    std::map<std::string, ObjPtr, std::less<>> entries;
    int64_t dataOffset = 0;
    int64_t dataLength = 0;
    int32_t refNumber = 0;
    int32_t refGeneration = 0;

    static ObjPtr Make(ObjKind kind) {
        auto obj = std::make_shared<Obj>();
        obj->kind = kind;
        return obj;
    }
    static ObjPtr MakeNull() { return Make(ObjKind::Null); }

    bool IsDict() const { return kind == ObjKind::Dictionary || kind == ObjKind::Stream; }
    bool IsNumber() const { return kind == ObjKind::Number; }
    bool IsName(std::string_view name) const { return kind == ObjKind::Name && text == name; }
    bool IsKeyword(std::string_view word) const { return kind == ObjKind::Keyword && text == word; }

    // The entry itself, unresolved; empty when absent or when this is not a dictionary.
    ObjPtr Entry(std::string_view key) const {
        if (!IsDict()) return nullptr;
        auto it = entries.find(key);
        return it == entries.end() ? nullptr : it->second;
    }
};

}  // namespace pdfink
