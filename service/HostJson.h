#pragma once

// The host's settings-as-JSON conversion, declared weak until the library in use has it: a
// library without it makes every conversion answer 503.
#include "host/vellix_host.h"

extern "C" {
__attribute__((weak)) int32_t vlx_convert_json_async(int64_t id, const char* settings_json, const char* output_path,
                                                     const char* report_path, const char* log_file,
                                                     vlx_completion_callback callback, void* user_data);
}
