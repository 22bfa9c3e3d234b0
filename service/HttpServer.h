#pragma once

#include <memory>
#include <string>

#include "service/BrowserWatch.h"
#include "service/Conversions.h"
#include "service/Metrics.h"
#include "service/RequestSettings.h"
#include "service/ServiceOptions.h"

struct MHD_Daemon;

// What the routes share.
struct ServiceState {
    ServiceOptions options;
    SettingsPolicy policy;
    std::string token;        // empty: no authentication
    std::string requestsDir;  // parent of the per-request folders
    Metrics metrics;
    BrowserWatch browser;
    std::unique_ptr<Conversions> conversions;
};

// The HTTP front: a thread per connection (bounded), so that a request waiting for its
// conversion can watch its own socket for the client going away.
class HttpServer {
public:
    explicit HttpServer(ServiceState& state) : state_(state) {}
    ~HttpServer();
    bool Start(std::string& error);
    int Port() const;
    void Stop();

private:
    ServiceState& state_;
    MHD_Daemon* daemon_ = nullptr;
};
