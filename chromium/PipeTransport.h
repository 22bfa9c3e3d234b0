#pragma once

#include <deque>
#include <memory>
#include <string>

#include <asio.hpp>

#include "chromium/MessageSplitter.h"
#include "chromium/Transport.h"

namespace chromium {

// NUL-delimited messages over two descriptors (or one socket given twice), read and written on
// the UI loop. Owns the descriptors.
class PipeTransport : public Transport, public std::enable_shared_from_this<PipeTransport> {
public:
    PipeTransport(asio::io_context& io, int readFd, int writeFd);
    ~PipeTransport() override;

    void Start(MessageHandler onMessage, CloseHandler onClose) override;
    void Send(std::string message) override;
    void Close() override;
    bool IsOpen() const override { return open_; }

private:
    void ReadMore();
    void WriteNext();
    void HandleClose();

    asio::posix::stream_descriptor reader_;
    asio::posix::stream_descriptor writer_;
    bool sameDescriptor_ = false;
    MessageSplitter splitter_;
    std::array<char, 64 * 1024> readBuffer_{};
    std::deque<std::string> writeQueue_;
    bool writing_ = false;
    bool open_ = false;
    MessageHandler onMessage_;
    CloseHandler onClose_;
};

}  // namespace chromium
