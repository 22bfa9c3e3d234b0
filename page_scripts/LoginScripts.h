#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

#include "settings/ConversionSettings.h"

// Scripts that reach the target through the page: filling and submitting a login form, and
// posting fields by a generated form. Both carry credentials or form values in their text, so
// the client must never log the scripts themselves.

// Fills the user-name and password fields and clicks the submit control; each part only when
// its selector is set, a missing element passed over. Evaluate it, then run DoLoginNavigate.
std::string LoginFillScript(const ConversionSettings& settings);

// A hidden form posting the fields (in byte order of their names) to targetUrl, then submitted
// so the browser itself navigates with the POST body. Run fire and forget.
std::string PostFormScript(const std::string& targetUrl, const std::map<std::string, std::string>& fields);

// "[PdfClient] POST via JS form with N field(s)."
std::string PostFormLogLine(std::size_t fieldCount);

// Without a navigation of its own, the target is loaded once this much has passed since the
// fill script answered; until then DoLoginNavigate polls every kLoginNavigatePoll.
inline constexpr std::chrono::nanoseconds kLoginGraceLimit{299'999'999};
inline constexpr std::chrono::milliseconds kLoginNavigatePoll{25};
inline bool LoginGraceOver(std::chrono::nanoseconds sinceAnswer) { return sinceAnswer > kLoginGraceLimit; }
