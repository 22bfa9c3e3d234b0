// The exported C functions. No C++ exception leaves them: each body runs inside Guarded,
// which turns one into a result code and the thread's last error.
#include <exception>
#include <string>

#include "host/Host.h"
#include "host/HostTexts.h"
#include "host/vellix_host.h"

namespace {

// Runs body and returns its value. On any exception it stores a last-error text and returns
// onError instead. Result is deduced from onError, so int32_t(1) keeps the exported function's
// return type.
template <typename Body, typename Result>
Result Guarded(Body body, Result onError) noexcept {
    try {
        return body();
    } catch (const std::exception& e) {
        // The inner try stops a failure while building or storing the error text from leaving this
        // noexcept function, which would end the process.
        try {
            host::Host::SetLastError(std::string(host::kInternalError) + e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            host::Host::SetLastError(std::string(host::kInternalError) + "unknown exception");
        } catch (...) {
        }
    }
    return onError;
}

}  // namespace

extern "C" {

int32_t vlx_engine_init(const char* engine_dir, const char* work_dir, const char* /*reserved*/, int32_t verbose,
                        int32_t enable_webgl, int32_t max_concurrent) {
    // 1 is the failure code every conversion entry point returns when an exception was caught.
    return Guarded([&] { return host::Host::Get().Init(engine_dir, work_dir, verbose, enable_webgl, max_concurrent); },
                   int32_t(1));
}

int32_t vlx_convert(const char* data_dir, const char* input_setting, const char* output_file,
                    const char* output_setting, const char* log_file) {
    return Guarded(
        [&] { return host::Host::Get().Convert(data_dir, input_setting, output_file, output_setting, log_file); },
        int32_t(1));
}

int32_t vlx_convert_async(int64_t id, const char* data_dir, const char* input_setting, const char* output_file,
                          const char* output_setting, const char* log_file, vlx_completion_callback callback,
                          void* user_data) {
    return Guarded(
        [&] {
            // A null callback leaves this Delivery empty, and ConvertAsync refuses an empty one
            // with kCallbackRequired.
            host::Delivery deliver;
            if (callback) {
                deliver = [callback, user_data](int64_t id, int code, const std::string& message) {
                    // The pointer from message.c_str() is valid only for the duration of the
                    // callback.
                    callback(id, code, message.c_str(), user_data);
                };
            }
            return host::Host::Get().ConvertAsync(id, data_dir, input_setting, output_file, output_setting, log_file,
                                                  std::move(deliver));
        },
        int32_t(1));
}

int32_t vlx_cancel(int64_t id) {
    // -1 matches what Cancel itself returns for an id it does not hold.
    return Guarded([&] { return host::Host::Get().Cancel(id); }, int32_t(-1));
}

int32_t vlx_engine_shutdown(void) {
    // The fallback argument is evaluated before Guarded runs. On an exception, the caller
    // therefore gets the state read just before Shutdown was entered.
    return Guarded([&] { return host::Host::Get().Shutdown(); }, int32_t(host::Host::Get().State()));
}

int32_t vlx_engine_state(void) { return host::Host::Get().State(); }

const char* vlx_engine_version(void) { return "26.5.0"; }

const char* vlx_engine_last_error(void) {
    // thread_local keeps the returned pointer valid after return, until this thread calls again.
    // Each thread reads its own copy.
    thread_local std::string shown;
    return Guarded(
        [&] {
            shown = host::Host::LastError();
            // With no error recorded for this thread, the error kept from initialisation is shown
            // instead.
            if (shown.empty()) shown = host::Host::Get().InitError();
            return shown.c_str();
        },
        "");
}

}  // extern "C"

// Settings as JSON text: the same requests as above, read from memory.
namespace {

// Adapts the C callback to a Delivery. A null callback gives an empty Delivery, which ConvertAsync
// refuses.
host::Delivery DeliveryTo(vlx_completion_callback callback, void* userData) {
    if (!callback) return {};
    return [callback, userData](int64_t id, int code, const std::string& message) {
        callback(id, code, message.c_str(), userData);
    };
}

}  // namespace

extern "C" {

int32_t vlx_convert_json(const char* settings_json, const char* output_path, const char* report_path,
                         const char* log_file) {
    return Guarded(
        [&] { return host::Host::Get().Convert(host::TextJob(settings_json, output_path, report_path, log_file)); },
        int32_t(1));
}

int32_t vlx_convert_json_async(int64_t id, const char* settings_json, const char* output_path,
                               const char* report_path, const char* log_file, vlx_completion_callback callback,
                               void* user_data) {
    return Guarded(
        [&] {
            return host::Host::Get().ConvertAsync(id, host::TextJob(settings_json, output_path, report_path, log_file),
                                                  DeliveryTo(callback, user_data));
        },
        int32_t(1));
}

}  // extern "C"
