/*
 * Reformats the stored elements list as indented report text. Each object entry becomes a block of
 * eight fields in fixed order, each value re-quoted with QuoteJsString, and entries that are not
 * objects are dropped.
 */
#include "page_scripts/ElementsArray.h"

#include "common/Text.h"
#include "page_scripts/AnswerJson.h"

std::string ElementsArrayText(std::string_view elementsJson) {
    auto list = answer_json::Parse(elementsJson);
    if (!list || !list->is_array()) return "[]";
    std::string out = "[\n";
    bool first = true;
    for (const auto& entry : *list) {
        if (!entry.is_object()) continue;
        if (!first) out += ",\n";
        first = false;
        out += "    {\n";
        bool firstField = true;
        for (const char* key : {"anchorId", "selector", "id", "text", "tagName", "outerHTML", "originalHref",
                                "cssClassName"}) {
            std::string value = answer_json::Text(entry, key).value_or("");
            // originalHref is left out when empty or absent, as the script sets it only for links;
            // any other missing field prints as an empty string.
            if (std::string_view(key) == "originalHref" && value.empty()) continue;
            if (!firstField) out += ",\n";
            firstField = false;
            out += "      \"" + std::string(key) + "\": " + QuoteJsString(value);
        }
        out += "\n    }";
    }
    return out + "\n  ]";
}
