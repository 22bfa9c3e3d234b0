#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "service/Uploads.h"

struct MHD_PostProcessor;

// One HTTP request from its headers to its completion.
struct Exchange {
    enum class Body { None, Json, Multipart };

    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::string requestId;
    std::string method;
    std::string path;
    int status = 0;
    uint64_t bytesOut = 0;
    std::string error;  // what the answer said was wrong, for the access line

    Body body = Body::None;
    bool started = false;
    bool answered = false;  // a response was queued before the body was read
    uint64_t received = 0;
    std::string json;

    std::unique_ptr<RequestFolder> folder;
    std::unique_ptr<UploadWriter> uploads;
    MHD_PostProcessor* postProcessor = nullptr;
    std::string settingsPart;
    std::string uploadError;
    bool sawIndex = false;
    bool wantsReport = false;

    ~Exchange();
};
