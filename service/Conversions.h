#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

// Admission, queue bounds and the wait for one conversion of the host library.
class Conversions {
public:
    enum class Admission { Accepted, QueueFull, Draining };
    enum class Outcome { Succeeded, Failed, TimedOut, Unavailable, Cancelled, ClientGone };

    struct Result {
        Outcome outcome = Outcome::Failed;
        std::string message;
    };

    Conversions(int maxConcurrent, int maxQueue) : maxConcurrent_(maxConcurrent), maxQueue_(maxQueue) {}

    // A place among the conversions in flight; every Accepted needs one Release.
    Admission Admit();
    void Release();

    // Runs one conversion and waits for it. `clientFd` is watched: a client that hangs up
    // cancels its conversion. Past `deadline` the conversion is cancelled as timed out.
    Result Run(const std::string& settingsJson, const std::string& outputPath, const std::string& reportPath,
               int clientFd, std::chrono::steady_clock::time_point deadline);

    // The engine's own time-outs (navigation, conversion) and the library's.
    static bool IsTimeOutMessage(const std::string& message);

    // From now on nothing is admitted; waits (up to `bound`) until nothing is in flight.
    bool Drain(std::chrono::seconds bound);
    bool Draining() const { return draining_; }
    // Cancels every conversion in flight (after the drain time); they answer as unavailable.
    void CancelAll();
    bool Full() const;
    int InFlight() const;
    int Running() const;
    int Queued() const;

private:
    const int maxConcurrent_;
    const int maxQueue_;
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    int inFlight_ = 0;
    std::atomic<bool> draining_{false};
    std::atomic<int64_t> nextId_{1};
    std::set<int64_t> running_;  // ids handed to the library, under mutex_
};
