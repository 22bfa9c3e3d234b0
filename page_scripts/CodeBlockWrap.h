#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Boxes that scroll sideways (overflow-x auto or scroll) because their text does not wrap
// (white-space pre or nowrap), such as code blocks, print clipped at their edge. The script
// lets them wrap: "pre" becomes "pre-wrap" (spaces and line breaks kept), "nowrap" becomes
// "normal", and a line without a break opportunity may break anywhere. It returns the number
// of boxes changed, those inside frames of the same origin included. The page root and body
// are left alone (wide-content fitting is theirs).
std::string WrapCodeBlocksScript();

// The count the script returned; nullopt for any other answer.
std::optional<int> ReadWrappedCodeBlocks(const nlohmann::json& answer);

// "[PdfClient] Wrapped the long lines of N code box(es) that scroll sideways."
std::string WrappedCodeBlocksLogLine(int count);
