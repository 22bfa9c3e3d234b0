#pragma once

#include <functional>
#include <string>

namespace chromium {

// A message channel to the browser: whole messages in, whole messages out, and one close notice.
class Transport {
public:
    using MessageHandler = std::function<void(std::string message)>;
    using CloseHandler = std::function<void()>;

    virtual ~Transport() = default;
    // Starts reading; handlers run on the UI loop. The close handler runs once.
    virtual void Start(MessageHandler onMessage, CloseHandler onClose) = 0;
    virtual void Send(std::string message) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
};

}  // namespace chromium
