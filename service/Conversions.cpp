/*
 * Bounds how many conversions are in flight and turns one asynchronous conversion of the host
 * library into a blocking call for the request thread. Admit and Release count places under mutex_
 * against maxConcurrent_ plus maxQueue_, and Drain stops admission and waits on idle_ for that
 * count to reach zero. Run hands the library a heap-held shared_ptr to a Pending record, which the
 * completion callback takes over and fills. Run then polls an eventfd together with the client
 * socket until the record says done, cancelling on a hang-up or at the deadline. running_ keeps
 * the ids handed to the library so that CancelAll can reach each of them.
 */
#include "service/Conversions.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "host/vellix_host.h"

namespace {

// What the completion callback leaves for the waiting request thread.
struct Pending {
    // Non-blocking, so the callback's write cannot block the library's thread; a negative value
    // means no descriptor was available, and Run then refuses before starting anything.
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::mutex mutex;
    bool done = false;
    // Stays 1 until the callback runs; Run reads code and message only after done is true.
    int code = 1;
    std::string message;
    ~Pending() {
        if (wake >= 0) ::close(wake);
    }
};

// Takes over the heap-held shared_ptr, so the Pending record lives until this callback ends. The
// fields are set under the mutex before the wake-up, so the waiter sees all of them once it reads
// done.
void Completed(int64_t, int32_t code, const char* message, void* userData) {
    auto* holder = static_cast<std::shared_ptr<Pending>*>(userData);
    std::shared_ptr<Pending> pending = std::move(*holder);
    delete holder;
    {
        std::lock_guard<std::mutex> lock(pending->mutex);
        pending->done = true;
        pending->code = code;
        pending->message = message ? message : "";
    }
    uint64_t one = 1;
    if (::write(pending->wake, &one, sizeof one) < 0) {
        // The waiter also reads `done` after each wake-up of its bounded wait.
    }
}

// Clamped for poll: a deadline already past gives 0, an immediate check, and one ten minutes away
// gives 60000, so each wait ends within a minute.
int MsUntil(std::chrono::steady_clock::time_point at) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

bool IsDone(Pending& pending) {
    std::lock_guard<std::mutex> lock(pending.mutex);
    return pending.done;
}

// The library's messages that are not failures of the page.
constexpr const char* kHostTimedOut = "Conversion timed out in the in-process host.";
constexpr const char* kHostShuttingDown = "The in-process engine host is shutting down.";

}  // namespace

// The library's own message must match exactly; the engine's messages are matched by prefix
// because a duration follows the fixed text.
bool Conversions::IsTimeOutMessage(const std::string& message) {
    return message == kHostTimedOut || message.rfind("Navigation timeout after ", 0) == 0 ||
           message.rfind("Conversion timeout after ", 0) == 0;
}

// Running and queued share one bound: with maxConcurrent 4 and maxQueue 8, the thirteenth caller
// gets QueueFull while twelve are in flight. Draining is checked first, so it wins over a full
// queue.
Conversions::Admission Conversions::Admit() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (draining_) return Admission::Draining;
    if (inFlight_ >= maxConcurrent_ + maxQueue_) return Admission::QueueFull;
    ++inFlight_;
    return Admission::Accepted;
}

// Wakes Drain, whose predicate checks for zero itself.
void Conversions::Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    --inFlight_;
    idle_.notify_all();
}

bool Conversions::Full() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return inFlight_ >= maxConcurrent_ + maxQueue_;
}

int Conversions::InFlight() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return inFlight_;
}

// Derived from the count alone: with 6 in flight and maxConcurrent 4, Running gives 4 and Queued
// gives 2.
int Conversions::Running() const { return std::min(InFlight(), maxConcurrent_); }
int Conversions::Queued() const { return InFlight() - Running(); }

// The ids are copied under the lock and cancelled outside it, since Run's Forget guard takes the
// same mutex when a conversion ends.
void Conversions::CancelAll() {
    std::set<int64_t> ids;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ids = running_;
    }
    for (int64_t id : ids) vlx_cancel(id);
}

// Returns false when conversions are still in flight once `bound` has passed.
bool Conversions::Drain(std::chrono::seconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    draining_ = true;
    return idle_.wait_for(lock, bound, [&] { return inFlight_ == 0; });
}

Conversions::Result Conversions::Run(const std::string& settingsJson, const std::string& outputPath,
                                     const std::string& reportPath, int clientFd,
                                     std::chrono::steady_clock::time_point deadline) {
    auto pending = std::make_shared<Pending>();
    if (pending->wake < 0) return {Outcome::Unavailable, "The service is out of file descriptors."};
    int64_t id = nextId_++;
    // This extra reference passes to Completed; when the library refuses the call, it is deleted
    // here instead.
    auto* holder = new std::shared_ptr<Pending>(pending);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_.insert(id);
    }
    // Erases the id from running_ on every return path, including a refused start.
    struct Forget {
        Conversions& self;
        int64_t id;
        ~Forget() {
            std::lock_guard<std::mutex> lock(self.mutex_);
            self.running_.erase(id);
        }
    } forget{*this, id};
    if (vlx_convert_json_async(id, settingsJson.c_str(), outputPath.c_str(), reportPath.c_str(), nullptr, &Completed,
                               holder) != 0) {
        delete holder;
        std::string error = vlx_engine_last_error();
        // A refused start counts as Unavailable when the engine is not running or is shutting
        // down, and otherwise as Failed with the library's message.
        bool down = vlx_engine_state() != VLX_STATE_RUNNING || error == kHostShuttingDown;
        return {down ? Outcome::Unavailable : Outcome::Failed, error};
    }

    bool clientGone = false, timedOut = false;
    // Each pass waits at most a minute, so a lost wake-up can only delay, never hang.
    while (!IsDone(*pending)) {
        // After a cancel, only the eventfd is watched, in waits of a minute, until the callback
        // arrives.
        bool cancelled = clientGone || timedOut;
        pollfd fds[2] = {{pending->wake, POLLIN, 0}, {clientFd, POLLRDHUP, 0}};
        // A negative clientFd leaves the socket out, so only the wake-up is watched.
        int count = cancelled || clientFd < 0 ? 1 : 2;
        int ready = ::poll(fds, count, cancelled ? 60000 : MsUntil(deadline));
        if (ready < 0) continue;  // EINTR
        // A hang-up takes precedence over the deadline within the same pass. Each cancel is sent
        // only once, because the flags it sets switch the loop into its cancelled mode.
        if (!cancelled && count == 2 && (fds[1].revents & (POLLRDHUP | POLLHUP | POLLERR))) {
            clientGone = true;
            vlx_cancel(id);
        } else if (!cancelled && ready == 0 && std::chrono::steady_clock::now() >= deadline) {
            timedOut = true;
            vlx_cancel(id);
        }
    }
    std::lock_guard<std::mutex> lock(pending->mutex);
    Result result;
    result.message = pending->message;
    // The order decides the outcome: a client hang-up or the service's own deadline comes before
    // the library's code. Code 2 counts as a cancel, and during a drain that cancel reads as
    // Unavailable.
    if (clientGone) result.outcome = Outcome::ClientGone;
    else if (timedOut || IsTimeOutMessage(pending->message)) result.outcome = Outcome::TimedOut;
    else if (pending->code == 0) result.outcome = Outcome::Succeeded;
    else if (pending->code == 2 && draining_) result.outcome = Outcome::Unavailable;
    else if (pending->code == 2) result.outcome = Outcome::Cancelled;
    else if (pending->message == kHostShuttingDown) result.outcome = Outcome::Unavailable;
    else result.outcome = Outcome::Failed;
    if (result.outcome == Outcome::Unavailable && pending->code == 2)
        result.message = "The service is shutting down; the conversion was cancelled.";
    if (timedOut) result.message = "The conversion did not end within the service's time limit.";
    return result;
}
