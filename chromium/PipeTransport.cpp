/*
 * Moves NUL-terminated messages over asio stream descriptors. Start arms a read loop that feeds
 * bytes to the splitter and hands each whole message to the message handler, while Send queues
 * outgoing messages that WriteNext writes one at a time. Both loops share the open_ flag: Close
 * clears it, and any completion arriving afterwards returns without touching the handlers. Pending
 * operations hold a shared_from_this reference, so the object must be owned by a shared_ptr.
 */
#include "chromium/PipeTransport.h"

#include <unistd.h>

namespace chromium {

PipeTransport::PipeTransport(asio::io_context& io, int readFd, int writeFd)
    : reader_(io), writer_(io), sameDescriptor_(readFd == writeFd) {
    reader_.assign(readFd);
    // One socket for both directions: write through a duplicate so each side owns its descriptor.
    writer_.assign(sameDescriptor_ ? ::dup(writeFd) : writeFd);
}

PipeTransport::~PipeTransport() {
    asio::error_code ignored;
    reader_.close(ignored);
    writer_.close(ignored);
}

void PipeTransport::Start(MessageHandler onMessage, CloseHandler onClose) {
    onMessage_ = std::move(onMessage);
    onClose_ = std::move(onClose);
    open_ = true;
    ReadMore();
}

void PipeTransport::ReadMore() {
    auto self = shared_from_this();
    reader_.async_read_some(asio::buffer(readBuffer_), [self](const asio::error_code& error, size_t n) {
        if (!self->open_) return;
        if (error) {
            self->HandleClose();
            return;
        }
        for (auto& message : self->splitter_.Feed(std::string_view(self->readBuffer_.data(), n))) {
            // A message handler may close the transport, so each delivery rechecks open_.
            if (!self->open_) return;
            self->onMessage_(std::move(message));
        }
        if (self->open_) self->ReadMore();
    });
}

void PipeTransport::Send(std::string message) {
    // Before Start open_ is false, so messages sent then are dropped.
    if (!open_) return;
    message.push_back('\0');
    writeQueue_.push_back(std::move(message));
    // writing_ keeps a single async_write in flight, so queued messages never interleave on the
    // descriptor.
    if (!writing_) WriteNext();
}

void PipeTransport::WriteNext() {
    if (writeQueue_.empty() || !open_) {
        writing_ = false;
        return;
    }
    writing_ = true;
    auto self = shared_from_this();
    asio::async_write(writer_, asio::buffer(writeQueue_.front()), [self](const asio::error_code& error, size_t) {
        if (!self->open_) return;
        self->writeQueue_.pop_front();
        if (error) {
            self->HandleClose();
            return;
        }
        self->WriteNext();
    });
}

void PipeTransport::Close() {
    if (!open_) return;
    open_ = false;
    asio::error_code ignored;
    reader_.cancel(ignored);
    writer_.cancel(ignored);
    reader_.close(ignored);
    writer_.close(ignored);
    writeQueue_.clear();
}

void PipeTransport::HandleClose() {
    if (!open_) return;
    Close();
    if (onClose_) {
        // Moved out before the call, so the close handler runs at most once.
        auto handler = std::move(onClose_);
        handler();
    }
}

}  // namespace chromium
