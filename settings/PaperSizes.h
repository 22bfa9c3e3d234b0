#pragma once

#include <optional>
#include <string_view>
#include <utility>

// Exact, case-sensitive lookup of a paper name; width and height in points.
std::optional<std::pair<double, double>> LookupPaperSize(std::string_view name);

inline constexpr const char* kValidPaperSizes =
    "Valid: Letter, Note, Legal, A0-A10, B0-B5, ArchA-E, Flsa, HalfLetter, Letter11x17, Ledger";
