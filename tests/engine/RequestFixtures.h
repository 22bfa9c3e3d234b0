#pragma once

// Servers for the request-handling tests: an HTTP server that records what it received, a
// forward proxy that serves made-up hosts (so a page can live on a host that is not the local
// host), and an HTTPS server with a certificate made here.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/Text.h"
#include "tests/engine/EngineRun.h"

namespace request_test {

using engine_test::ReadText;
using engine_test::RunEngine;
using engine_test::RunResult;
using engine_test::Sandbox;

// The request line and headers (bodies are read later, by the handlers that want them).
struct Received {
    std::string method, host, path;
    httplib::Headers headers;
    std::string Header(const std::string& name) const {
        auto it = headers.find(name);  // httplib compares names without case
        return it == headers.end() ? std::string() : it->second;
    }
    bool Has(const std::string& name) const { return headers.find(name) != headers.end(); }
};

// What a server or proxy saw, in arrival order; read from the test thread.
class Log {
public:
    void Add(const httplib::Request& req, const std::string& path) {
        Received r{req.method, req.get_header_value("Host"), path, req.headers};
        std::lock_guard<std::mutex> lock(mutex_);
        all_.push_back(std::move(r));
    }
    std::vector<Received> All() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return all_;
    }
    // Requests for `path` (exact).
    std::vector<Received> For(const std::string& path) const {
        std::vector<Received> out;
        for (auto& r : All())
            if (r.path == path) out.push_back(r);
        return out;
    }
    bool Saw(const std::string& path) const { return !For(path).empty(); }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        all_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Received> all_;
};

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

inline Handler Html(const std::string& html, int status = 200) {
    return [html, status](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_content(html, "text/html; charset=utf-8");
    };
}

inline Handler Redirect(const std::string& location) {
    return [location](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", location);
    };
}

// A 1x1 PNG.
inline std::string Png() {
    return Base64Decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");
}

inline Handler Image() {
    return [](const httplib::Request&, httplib::Response& res) { res.set_content(Png(), "image/png"); };
}

// An HTTP server on 127.0.0.1 that records every request before answering it. Paths without a
// handler answer 404.
class RecordingServer : public vellix_test::TestServer {
public:
    RecordingServer() {
        Http().set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            log.Add(req, req.path);
            return httplib::Server::HandlerResponse::Unhandled;
        });
    }
    void Get(const std::string& path, Handler handler) { Http().Get(path, std::move(handler)); }
    void Post(const std::string& path, Handler handler) { Http().Post(path, std::move(handler)); }
    Log log;
};

// A forward proxy on 127.0.0.1 for http:// targets: it answers absolute-form requests itself
// from handlers registered by host and path, optionally after a Basic proxy challenge. The
// browser never sends loopback addresses to a proxy, so a page served here for a made-up host
// is a page of a host other than the local one.
class TestProxy {
public:
    explicit TestProxy(std::string requiredAuthorization = {}) : required_(std::move(requiredAuthorization)) {
        auto route = [this](const httplib::Request& req, httplib::Response& res) { Route(req, res); };
        http_.Get(".*", route);
        http_.Post(".*", route);
        port_ = http_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { http_.listen_after_bind(); });
    }
    ~TestProxy() {
        http_.stop();
        thread_.join();
    }
    // `url` as "http://host/path".
    void Serve(const std::string& url, Handler handler) {
        std::lock_guard<std::mutex> lock(mutex_);
        routes_[url] = std::move(handler);
    }
    std::string Address() const { return "http://127.0.0.1:" + std::to_string(port_); }
    Log log;

private:
    void Route(const httplib::Request& req, httplib::Response& res) {
        std::string url = req.path;  // absolute form: "http://host/path"
        log.Add(req, url);
        if (!required_.empty() && req.get_header_value("Proxy-Authorization") != required_) {
            res.status = 407;
            res.set_header("Proxy-Authenticate", "Basic realm=\"vellix-proxy\"");
            res.set_content("<p>proxy authentication required</p>", "text/html");
            return;
        }
        Handler handler;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = routes_.find(url);
            if (it != routes_.end()) handler = it->second;
        }
        if (handler) {
            handler(req, res);
        } else {
            res.status = 404;
        }
    }

    std::string required_;
    httplib::Server http_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::map<std::string, Handler> routes_;
};

// A self-signed certificate for 127.0.0.1, made in memory.
struct SelfSigned {
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
    SelfSigned() {
        key = EVP_EC_gen("P-256");
        cert = X509_new();
        if (!key || !cert) return;
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 4242);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        X509_set_issuer_name(cert, name);
        if (X509_sign(cert, key, EVP_sha256()) == 0) {
            X509_free(cert);
            cert = nullptr;
        }
    }
    ~SelfSigned() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    bool Ok() const { return cert && key; }
};

class TlsServer {
public:
    TlsServer() : https_(certificate_.cert, certificate_.key) {
        https_.set_keep_alive_max_count(1);
        port_ = https_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { https_.listen_after_bind(); });
    }
    ~TlsServer() {
        https_.stop();
        thread_.join();
    }
    bool Ok() const { return certificate_.Ok() && https_.is_valid() && port_ > 0; }
    void Get(const std::string& path, Handler handler) { https_.Get(path, std::move(handler)); }
    std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

private:
    SelfSigned certificate_;
    httplib::SSLServer https_;
    std::thread thread_;
    int port_ = 0;
};

// Writes the configuration and runs a verbose conversion with a log file; `out` is the PDF.
struct Conversion {
    RunResult run;
    std::string logFile;  // the run's log file, the browser's own log appended
    std::string report;   // the JSON report when one was written
    std::string Everything() const { return run.out + logFile + report; }
};

inline Conversion Convert(const Sandbox& box, const std::string& target, nlohmann::json config,
                          std::vector<std::string> extraArgs = {}) {
    if (!config.contains("conversionDelay")) config["conversionDelay"] = 0;
    std::vector<std::string> args;
    if (target.empty()) {
        config["output"] = box.Path("out.pdf");  // an HTML string: no positional target
    } else {
        args.push_back(target);
        args.push_back(box.Path("out.pdf"));
    }
    std::ofstream(box.Path("cfg.json")) << config.dump();
    args.push_back(box.Path("cfg.json"));
    args.push_back("--verbose");
    args.push_back("--lf=" + box.Path("run.log"));
    for (auto& a : extraArgs) args.push_back(a);
    Conversion c;
    c.run = RunEngine(box, args);
    c.logFile = ReadText(box.Path("run.log"));
    c.report = ReadText(box.Path("out.json"));
    return c;
}

using engine_test::InOrder;

inline size_t Count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

// Milliseconds of the first log line containing `needle` ("[+N ms] ..."); -1 when missing.
inline long LineTime(const std::string& out, const std::string& needle) {
    size_t at = out.find(needle);
    if (at == std::string::npos) return -1;
    size_t start = out.rfind("[+", at);
    if (start == std::string::npos) return -1;
    return std::stol(out.substr(start + 2));
}

}  // namespace request_test
