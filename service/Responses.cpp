/*
 * Builds libmicrohttpd responses for the service. Queue adds Content-Type, the request id and any
 * extra headers, queues the response, and records status and byte count on the exchange. Answer
 * copies a string body. AnswerError wraps a message in a JSON body. AnswerFile either streams the
 * output file from a descriptor or, when there is a report, builds a multipart/mixed body in
 * memory with the report part first and the file part second.
 */
#include "service/Responses.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

#include <microhttpd.h>

#include "service/Exchange.h"

namespace {

bool Queue(MHD_Connection* connection, Exchange& exchange, int status, MHD_Response* response, uint64_t size,
           const std::string& contentType, const nlohmann::json& headers) {
    // A response that could not be created yields false, and the exchange is left unchanged.
    if (!response) return false;
    MHD_add_response_header(response, "Content-Type", contentType.c_str());
    MHD_add_response_header(response, "X-Request-Id", exchange.requestId.c_str());
    // Each header value must be a JSON string; get<std::string> throws on any other type.
    for (const auto& [name, value] : headers.items())
        MHD_add_response_header(response, name.c_str(), value.get<std::string>().c_str());
    bool queued = MHD_queue_response(connection, static_cast<unsigned>(status), response) == MHD_YES;
    // Drops this code's reference only; the queued response stays alive in the library until it
    // has been sent.
    MHD_destroy_response(response);
    exchange.status = status;
    exchange.bytesOut = size;
    return queued;
}

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

bool Answer(MHD_Connection* connection, Exchange& exchange, int status, const std::string& body,
            const std::string& contentType, const nlohmann::json& headers) {
    MHD_Response* response =
        MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    return Queue(connection, exchange, status, response, body.size(), contentType, headers);
}

bool AnswerError(MHD_Connection* connection, Exchange& exchange, int status, const std::string& message,
                 const nlohmann::json& report) {
    nlohmann::json body = {{"error", message}, {"status", status}};
    if (!report.is_null()) body["report"] = report;
    nlohmann::json headers = nlohmann::json::object();
    // 429 tells the client to retry after one second, and 401 names the Bearer scheme the token
    // check expects.
    if (status == 429) headers["Retry-After"] = "1";
    if (status == 401) headers["WWW-Authenticate"] = "Bearer";
    exchange.error = message;
    return Answer(connection, exchange, status,
                  body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n", "application/json",
                  headers);
}

bool AnswerFile(MHD_Connection* connection, Exchange& exchange, const std::string& path, bool png,
                const nlohmann::json& report) {
    std::string type = png ? "image/png" : "application/pdf";
    nlohmann::json headers = {
        {"Content-Disposition", std::string("attachment; filename=\"output.") + (png ? "png" : "pdf") + "\""}};
    if (report.is_null()) {
        // O_NOFOLLOW refuses a symbolic link at the final path component, and the S_ISREG check
        // refuses anything that is not a regular file, such as a directory.
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            if (fd >= 0) ::close(fd);
            return AnswerError(connection, exchange, 500, "The conversion ended without its output file.");
        }
        // The response owns the descriptor from here and streams the file from it.
        MHD_Response* response = MHD_create_response_from_fd(static_cast<size_t>(info.st_size), fd);
        // If the response could not be created, the descriptor is still ours and is closed here;
        // Queue then returns false on the null response.
        if (!response) ::close(fd);
        return Queue(connection, exchange, 200, response, static_cast<uint64_t>(info.st_size), type, headers);
    }
    std::string file = ReadWhole(path);
    std::mt19937_64 random{std::random_device{}()};
    // A random 64-bit suffix makes it unlikely that the boundary text appears inside the file
    // bytes.
    std::string boundary = "vellix-" + std::to_string(random());
    // Layout: boundary, JSON report part, boundary, file part with the same Content-Disposition as
    // the single-file answer, then the closing boundary with its trailing "--".
    std::string body = "--" + boundary + "\r\nContent-Type: application/json\r\n\r\n" +
                       report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\r\n--" + boundary +
                       "\r\nContent-Type: " + type + "\r\nContent-Disposition: " +
                       headers["Content-Disposition"].get<std::string>() + "\r\n\r\n" + file + "\r\n--" + boundary +
                       "--\r\n";
    return Answer(connection, exchange, 200, body, "multipart/mixed; boundary=" + boundary);
}
