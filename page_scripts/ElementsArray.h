#pragma once

#include <string>
#include <string_view>

// The value of the report's "elements" member from the stored elements JSON text: one object per
// element record, fields in a fixed order, every value an escaped text. "[]" when the text is
// not a JSON list. Element positions are not part of it; they live in the PDF's marker links.
std::string ElementsArrayText(std::string_view elementsJson);
