#pragma once

#include <string>

#include <nlohmann/json.hpp>

struct MHD_Connection;
struct Exchange;

// Queues an answer on the connection and records its status and size on the exchange.
bool Answer(MHD_Connection* connection, Exchange& exchange, int status, const std::string& body,
            const std::string& contentType, const nlohmann::json& headers = nlohmann::json::object());
// {"error": message, "status": N} (with "report" when there is one).
bool AnswerError(MHD_Connection* connection, Exchange& exchange, int status, const std::string& message,
                 const nlohmann::json& report = nullptr);
// The output file, or (with a report) multipart/mixed: the report first, then the file.
bool AnswerFile(MHD_Connection* connection, Exchange& exchange, const std::string& path, bool png,
                const nlohmann::json& report);
