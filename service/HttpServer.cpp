/*
 * Serves the service's HTTP interface on a libmicrohttpd daemon that runs one thread per
 * connection. OnRequest creates an Exchange on the first call for a request and hands every call
 * to Routes::Handle. There, the first call sees only headers and either answers at once or
 * prepares to read a JSON or multipart body; later calls feed that body in. The final empty call
 * runs the conversion through the shared Conversions and answers with the file or an error.
 * OnCompleted writes the access line and deletes the Exchange, and metrics and the browser watch
 * are updated along the way.
 */
#include "service/HttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <microhttpd.h>

#include "host/vellix_host.h"
#include "service/Exchange.h"
#include "service/Responses.h"
#include "service/ServiceLog.h"

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr unsigned kIdleTimeoutSeconds = 30;     // a client silent this long is dropped
constexpr size_t kConnectionMemory = 64 * 1024;  // request line and headers must fit
constexpr size_t kPostBuffer = 64 * 1024;

// An absent header gives an empty string, the same as an empty value.
std::string Header(MHD_Connection* connection, const char* name) {
    const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
    return value ? value : "";
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

// An empty expected token lets every request through. Otherwise the scheme "Bearer " is matched
// regardless of case, and the text after it is the token.
bool TokenMatches(const std::string& expected, const std::string& authorization) {
    if (expected.empty()) return true;
    if (!StartsWithNoCase(authorization, "Bearer ")) return false;
    std::string given = authorization.substr(7);
    // Compared in constant time over the expected length; the length alone tells nothing usable.
    std::string padded = given.size() == expected.size() ? given : std::string(expected.size(), '\0');
    bool same = CRYPTO_memcmp(padded.data(), expected.data(), expected.size()) == 0;
    return same && given.size() == expected.size();
}

// A missing or unparsable report gives JSON null instead of an error; parse is called with
// exceptions off.
Json ReadReport(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    std::ostringstream text;
    text << in.rdbuf();
    Json report = Json::parse(text.str(), nullptr, false);
    return report.is_discarded() ? Json(nullptr) : report;
}

// One instance serves every connection thread, so each piece of per-request state lives in the
// Exchange it is given.
class Routes {
public:
    explicit Routes(ServiceState& state) : s_(state) {}

    // Called several times per request: first with headers only, then with each chunk of body, and
    // last with a size of zero. Setting *uploadSize to 0 marks a chunk as consumed. Once an answer
    // is queued early, the remaining chunks are swallowed.
    MHD_Result Handle(MHD_Connection* c, Exchange& x, const char* upload, size_t* uploadSize) {
        if (x.answered) {  // refused before its body: drop what still comes
            *uploadSize = 0;
            return MHD_YES;
        }
        if (!x.started) {
            x.started = true;
            // A value means an answer was queued, or queuing failed; nullopt means a body follows.
            if (auto first = First(c, x)) {
                x.answered = true;
                return *first;
            }
            return MHD_YES;
        }
        // A zero size after the first call means the body is complete.
        if (*uploadSize > 0) return Receive(x, upload, uploadSize);
        return Convert(c, x);
    }

private:
    // The headers of a request: answered here unless it is a conversion with a body to read.
    std::optional<MHD_Result> First(MHD_Connection* c, Exchange& x) {
        const std::string& path = x.path;
        bool get = x.method == "GET" || x.method == "HEAD";
        // /health and /ready answer without a token; /metrics and /version need it when one is
        // configured.
        if (path == "/health" || path == "/ready" || path == "/metrics" || path == "/version") {
            if (!get) return Reply(AnswerMethod(c, x, "GET"));
            if (path == "/health") return Reply(Health(c, x));
            if (path == "/ready") return Reply(Ready(c, x));
            if (!TokenMatches(s_.token, Header(c, "Authorization")))
                return Reply(AnswerError(c, x, 401, "A valid bearer token is required."));
            if (path == "/metrics") return Reply(Metrics(c, x));
            Json version = {{"version", vlx_engine_version()}};
            return Reply(Answer(c, x, 200, version.dump() + "\n", "application/json"));
        }
        if (path != "/convert") return Reply(AnswerError(c, x, 404, "No such route: " + path));
        if (x.method != "POST") return Reply(AnswerMethod(c, x, "POST"));
        if (!TokenMatches(s_.token, Header(c, "Authorization")))
            return Reply(Refuse(c, x, 401, "A valid bearer token is required."));
        // Early checks only: ConvertAndAnswer checks drain and queue again through Admit after the
        // body, since either can change while the body arrives.
        if (s_.conversions->Draining()) return Reply(Refuse(c, x, 503, "The service is shutting down."));
        if (s_.conversions->Full()) return Reply(Refuse(c, x, 429, "The conversion queue is full."));
        std::string length = Header(c, "Content-Length");
        // A declared length above maxBody is refused before any body is read; a missing length is
        // checked in Receive as bytes arrive. An unparsable value gives 0 from strtoull and passes
        // here.
        if (!length.empty() && std::strtoull(length.c_str(), nullptr, 10) > s_.options.maxBody)
            return Reply(Refuse(c, x, 413, "The request body is larger than " + std::to_string(s_.options.maxBody) +
                                               " bytes."));
        std::string type = Header(c, "Content-Type");
        const char* report = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "report");
        // Only report=1 asks for the report.
        x.wantsReport = report && std::strcmp(report, "1") == 0;
        x.folder = std::make_unique<RequestFolder>(s_.requestsDir);
        // An empty path means no folder could be made; this answer bypasses Refuse, so it is not
        // counted as rejected.
        if (x.folder->Path().empty()) return Reply(AnswerError(c, x, 503, "The service cannot create a request folder."));
        if (StartsWithNoCase(type, "application/json")) {
            x.body = Exchange::Body::Json;
        } else if (StartsWithNoCase(type, "multipart/form-data")) {
            // An uploaded page is a local file, and the engine lets a local page reach other local
            // files: uploads are for servers that allow local files.
            if (!s_.policy.allowLocalFiles)
                return Reply(Refuse(c, x, 400, "Uploaded pages are local files; this server does not allow local files "
                                               "(--allow-local-files)."));
            x.body = Exchange::Body::Multipart;
            ::mkdir((x.folder->Path() + "/site").c_str(), 0700);
            // Uploaded files go under site/ in the request folder, so the page ends up as
            // site/index.html.
            x.uploads = std::make_unique<UploadWriter>(x.folder->Path() + "/site");
            // Parts are passed to Part with the Exchange as its context; creation fails when the
            // Content-Type has no boundary.
            x.postProcessor = MHD_create_post_processor(c, kPostBuffer, &Routes::Part, &x);
            if (!x.postProcessor) return Reply(AnswerError(c, x, 400, "The multipart body has no usable boundary."));
        } else {
            return Reply(Refuse(c, x, 415, "POST /convert takes application/json or multipart/form-data."));
        }
        return std::nullopt;  // the body follows
    }

    // MHD_NO makes the library close the connection, which happens when queuing the answer failed.
    MHD_Result Reply(bool queued) {
        return queued ? MHD_YES : MHD_NO;
    }

    // Each refusal counts as Rejected and marks the request answered, so Handle drops any body
    // that still comes.
    bool Refuse(MHD_Connection* c, Exchange& x, int status, const std::string& message) {
        s_.metrics.Count(Metrics::Outcome::Rejected);
        x.answered = true;
        return AnswerError(c, x, status, message);
    }

    // A 405 answer whose Allow header names the one method the route takes; the message is also
    // kept for the access line.
    bool AnswerMethod(MHD_Connection* c, Exchange& x, const char* allowed) {
        Json body = {{"error", "Method " + x.method + " is not allowed on " + x.path + "."}, {"status", 405}};
        x.error = body["error"];
        return Answer(c, x, 405, body.dump() + "\n", "application/json", {{"Allow", allowed}});
    }

    // The body shared by /health and /ready; engineState is the raw state number next to its text.
    Json State() const {
        int engine = vlx_engine_state();
        return {{"engine", engine == VLX_STATE_RUNNING ? "running" : "not running"},
                {"engineState", engine},
                {"draining", s_.conversions->Draining()},
                {"running", s_.conversions->Running()},
                {"queued", s_.conversions->Queued()}};
    }

    bool Health(MHD_Connection* c, Exchange& x) {
        Json state = State();
        bool alive = vlx_engine_state() == VLX_STATE_RUNNING;
        state["status"] = alive ? "ok" : "failing";
        return Answer(c, x, alive ? 200 : 503, state.dump() + "\n", "application/json");
    }

    bool Ready(MHD_Connection* c, Exchange& x) {
        Json state = State();
        // Ready only while the engine runs, no drain has begun, and the queue has room.
        bool ready = vlx_engine_state() == VLX_STATE_RUNNING && !s_.conversions->Draining() && !s_.conversions->Full();
        state["ready"] = ready;
        return Answer(c, x, ready ? 200 : 503, state.dump() + "\n", "application/json");
    }

    bool Metrics(MHD_Connection* c, Exchange& x) {
        // A scrape also checks for a replaced browser, so restarts are counted even when no
        // conversion ends.
        if (s_.browser.Replaced()) s_.metrics.CountBrowserRestart();
        s_.metrics.SetRunning(s_.conversions->Running());
        s_.metrics.SetQueueDepth(s_.conversions->Queued());
        return Answer(c, x, 200, s_.metrics.Text(), "text/plain; version=0.0.4");
    }

    // Bytes are counted before the check, so a body without a length is cut after the chunk that
    // crosses the limit: with maxBody 1000, chunks of 600 and 600 give 1200, and MHD_NO closes the
    // connection.
    MHD_Result Receive(Exchange& x, const char* upload, size_t* uploadSize) {
        x.received += *uploadSize;
        // Beyond the limit without a declared length: the connection is closed, nothing kept.
        if (x.received > s_.options.maxBody) return MHD_NO;
        // For multipart, the first error is kept and the rest of the body is still received but no
        // longer parsed.
        if (x.body == Exchange::Body::Json) x.json.append(upload, *uploadSize);
        else if (x.postProcessor && x.uploadError.empty() && MHD_post_process(x.postProcessor, upload, *uploadSize) != MHD_YES && x.uploadError.empty())
            x.uploadError = "The multipart body could not be read.";
        *uploadSize = 0;
        return MHD_YES;
    }

    // Called by the post processor for each piece of a part, so one file can arrive in several
    // calls with a growing off, and off 0 starts a new file. Returning MHD_NO stops parsing; the
    // error set here is answered once the body has ended.
    static MHD_Result Part(void* cls, MHD_ValueKind, const char* key, const char* filename, const char*,
                           const char*, const char* data, uint64_t off, size_t size) {
        auto& x = *static_cast<Exchange*>(cls);
        std::string name = key ? key : "";
        if (name == "settings") {
            x.settingsPart.append(data, size);
        } else if (name == "files") {
            if (off == 0) {
                if (!filename || !*filename) {
                    x.uploadError = "A file part needs its relative path as its filename.";
                    return MHD_NO;
                }
                if (!x.uploads->Begin(filename)) {
                    x.uploadError = x.uploads->Error();
                    return MHD_NO;
                }
                std::string error;
                // Marks the upload as carrying the page when the normalised name is exactly
                // index.html; the error out-parameter is not used here.
                if (NormaliseUploadName(filename, error) == "index.html") x.sawIndex = true;
            }
            if (!x.uploads->Write(data, size)) {
                x.uploadError = x.uploads->Error();
                return MHD_NO;
            }
        } else {
            x.uploadError = "Unknown form part: " + name + " (parts are settings and files).";
            return MHD_NO;
        }
        return MHD_YES;
    }

    // The request's folder goes as soon as the answer is queued (a streamed output file stays
    // readable through its open descriptor), not when a kept-alive connection closes.
    MHD_Result Convert(MHD_Connection* c, Exchange& x) {
        // Runs the conversion with the folder in place, then removes the uploads and the folder
        // whatever the result.
        MHD_Result result = ConvertAndAnswer(c, x);
        x.uploads.reset();
        x.folder.reset();
        return result;
    }

    MHD_Result ConvertAndAnswer(MHD_Connection* c, Exchange& x) {
        // For a JSON body the text is the settings. A multipart body takes them from its settings
        // part, using {} when that part is absent, and points the page at the uploaded index.html.
        std::string settingsText = x.json;
        std::string page;
        if (x.body == Exchange::Body::Multipart) {
            MHD_destroy_post_processor(x.postProcessor);
            // Cleared so that ~Exchange does not destroy the processor a second time.
            x.postProcessor = nullptr;
            if (x.uploadError.empty() && !x.uploads->Finish()) x.uploadError = x.uploads->Error();
            if (!x.uploadError.empty()) return Reply(Refuse(c, x, 400, x.uploadError));
            if (!x.sawIndex) return Reply(Refuse(c, x, 400, "An upload needs its page as the file index.html."));
            settingsText = x.settingsPart.empty() ? "{}" : x.settingsPart;
            page = x.folder->Path() + "/site/index.html";
        }
        // Settings are checked against the server's policy before a place is taken, so a rejected
        // request never counts as in flight.
        PreparedSettings prepared = PrepareSettings(settingsText, s_.policy, x.folder->Path(), page);
        if (!prepared.ok) return Reply(Refuse(c, x, 400, prepared.error));

        // Each Accepted is paired with the Release that follows Run below.
        switch (s_.conversions->Admit()) {
            case Conversions::Admission::Draining: return Reply(Refuse(c, x, 503, "The service is shutting down."));
            case Conversions::Admission::QueueFull: return Reply(Refuse(c, x, 429, "The conversion queue is full."));
            case Conversions::Admission::Accepted: break;
        }
        std::string output = x.folder->Path() + (prepared.png ? "/output.png" : "/output.pdf");
        std::string reportPath = x.folder->Path() + "/report.json";
        // The conversion's own time-outs plus the browser's start of a slot; then it is cancelled.
        auto deadline = Clock::now() + std::chrono::milliseconds(prepared.navigationTimeoutMs) +
                        std::chrono::milliseconds(prepared.printTimeoutMs) + std::chrono::seconds(60);
        // For a navigation time-out of 30 s and a print time-out of 60 s, the deadline above lies
        // 150 s ahead. The socket descriptor lets Run notice a hang-up; -1 turns that watch off.
        const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
        // No idle time-out while the conversion runs; setting it again restarts its clock.
        MHD_set_connection_option(c, MHD_CONNECTION_OPTION_TIMEOUT, 0u);
        auto started = Clock::now();
        Conversions::Result result =
            s_.conversions->Run(prepared.settings.dump(-1, ' ', false, Json::error_handler_t::replace), output,
                                reportPath, info ? info->connect_fd : -1, deadline);
        // The place is freed as soon as the conversion ends, before the answer is built.
        s_.conversions->Release();
        // Restores the idle time-out for the answer and for a kept-alive connection.
        MHD_set_connection_option(c, MHD_CONNECTION_OPTION_TIMEOUT, kIdleTimeoutSeconds);
        s_.metrics.Observe(std::chrono::duration<double>(Clock::now() - started).count());
        if (s_.browser.Replaced()) s_.metrics.CountBrowserRestart();

        // Read for every outcome, since error answers carry the report as well.
        Json report = ReadReport(reportPath);
        switch (result.outcome) {
            case Conversions::Outcome::Succeeded:
                s_.metrics.Count(Metrics::Outcome::Succeeded);
                // The engine writes a report only when it has something to say.
                if (x.wantsReport && report.is_null()) report = Json::object();
                return Reply(AnswerFile(c, x, output, prepared.png, x.wantsReport ? report : Json(nullptr)));
            case Conversions::Outcome::TimedOut:
                s_.metrics.Count(Metrics::Outcome::Timeout);
                return Reply(AnswerError(c, x, 504, result.message, report));
            case Conversions::Outcome::Unavailable:
                s_.metrics.Count(Metrics::Outcome::Failed);
                return Reply(AnswerError(c, x, 503, result.message));
            case Conversions::Outcome::ClientGone:
                // Nobody is left to read an answer.
                s_.metrics.Count(Metrics::Outcome::Cancelled);
                x.error = "The client went away; its conversion was cancelled.";
                // MHD_NO closes the connection without an answer.
                return MHD_NO;
            case Conversions::Outcome::Cancelled:
                s_.metrics.Count(Metrics::Outcome::Cancelled);
                return Reply(AnswerError(c, x, 503, result.message.empty() ? "Conversion cancelled." : result.message));
            case Conversions::Outcome::Failed: break;
        }
        // A Failed outcome without a message takes the report's error string. If that is a
        // time-out message the answer is 504; otherwise it is 422.
        std::string message = result.message;
        if (message.empty() && report.is_object() && report.contains("error") && report["error"].is_string())
            message = report["error"].get<std::string>();
        if (Conversions::IsTimeOutMessage(message)) {
            s_.metrics.Count(Metrics::Outcome::Timeout);
            return Reply(AnswerError(c, x, 504, message, report));
        }
        s_.metrics.Count(Metrics::Outcome::Failed);
        return Reply(AnswerError(c, x, 422, message.empty() ? "The page could not be converted." : message, report));
    }

    ServiceState& s_;
};

// The first call for a request finds *context null and creates the Exchange; the same pointer
// comes back on every later call and reaches OnCompleted.
MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                     const char* upload, size_t* uploadSize, void** context) {
    auto* routes = static_cast<Routes*>(cls);
    auto* exchange = static_cast<Exchange*>(*context);
    if (!exchange) {
        exchange = new Exchange();
        exchange->requestId = RequestIdFrom(MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "X-Request-Id"));
        exchange->method = method ? method : "";
        exchange->path = url ? url : "";
        *context = exchange;
    }
    return routes->Handle(connection, *exchange, upload, uploadSize);
}

// Messages from the library are cut to 511 characters and lose trailing newlines before they are
// logged as warnings.
void OnServerMessage(void*, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::string message = text;
    while (!message.empty() && message.back() == '\n') message.pop_back();
    ServiceLog::Write("warning", "http: " + message);
}

// Writes the access line with status, bytes and duration, and marks a request that ended other
// than normally as closed early.
void OnCompleted(void*, MHD_Connection*, void** context, MHD_RequestTerminationCode code) {
    auto* exchange = static_cast<Exchange*>(*context);
    if (!exchange) return;
    *context = nullptr;
    long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - exchange->start).count();
    Json fields = {{"requestId", exchange->requestId}, {"method", exchange->method}, {"path", exchange->path},
                   {"status", exchange->status}, {"bytes", exchange->bytesOut}, {"ms", ms}};
    if (code != MHD_REQUEST_TERMINATED_COMPLETED_OK) fields["closed"] = "early";
    if (!exchange->error.empty()) fields["error"] = exchange->error;
    delete exchange;  // its folder goes before the line says the request is over
    ServiceLog::Write("info", "access", fields);
}

}  // namespace

// Frees a post processor left behind by a request that ended before its body was complete.
Exchange::~Exchange() {
    if (postProcessor) MHD_destroy_post_processor(postProcessor);
}

HttpServer::~HttpServer() { Stop(); }

bool HttpServer::Start(std::string& error) {
    static Routes* routes = nullptr;
    routes = new Routes(state_);  // lives as long as the process: connection threads may outlast Stop's callers
    const ServiceOptions& o = state_.options;
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    sockaddr* address = nullptr;
    // One thread per connection, so a conversion can hold its thread inside Run while other
    // clients are still served.
    unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_ERROR_LOG;
    // The listen host must be a numeric IPv4 or IPv6 address; host names are not resolved.
    if (inet_pton(AF_INET, o.listenHost.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<uint16_t>(o.listenPort));
        address = reinterpret_cast<sockaddr*>(&v4);
    } else if (inet_pton(AF_INET6, o.listenHost.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<uint16_t>(o.listenPort));
        address = reinterpret_cast<sockaddr*>(&v6);
        flags |= MHD_USE_IPv6;
    } else {
        error = "--listen needs a numeric address: " + o.listenHost;
        return false;
    }
    // Conversions waiting or running, plus room for probes and refusals.
    unsigned connections = static_cast<unsigned>(o.maxConcurrent + o.maxQueue + 32);
    // With maxConcurrent 4 and maxQueue 8, the daemon accepts 44 connections. The idle time-out
    // and the header memory limit apply to each connection.
    daemon_ = MHD_start_daemon(flags, static_cast<uint16_t>(o.listenPort), nullptr, nullptr, &OnRequest, routes,
                               MHD_OPTION_EXTERNAL_LOGGER, &OnServerMessage, nullptr, MHD_OPTION_SOCK_ADDR, address, MHD_OPTION_CONNECTION_LIMIT, connections,
                               MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeoutSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
                               kConnectionMemory, MHD_OPTION_NOTIFY_COMPLETED, &OnCompleted, nullptr, MHD_OPTION_END);
    if (!daemon_) {
        error = "cannot listen on " + o.listenHost + ":" + std::to_string(o.listenPort);
        return false;
    }
    return true;
}

// Reports the port actually bound, which covers a port chosen by the system; gives 0 when not
// started.
int HttpServer::Port() const {
    const MHD_DaemonInfo* info = daemon_ ? MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT) : nullptr;
    return info ? info->port : 0;
}

// Clearing daemon_ makes a second call, such as the one from the destructor, do nothing.
void HttpServer::Stop() {
    if (daemon_) MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
}
