/*
 * Declares the metrics object. Outcome supplies the "outcome" label of the conversions counter.
 * The private members are references into families owned by registry_, so registry_ must stay
 * declared before them.
 */
#pragma once

#include <memory>
#include <string>

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

// The service's metrics in the Prometheus text format.
class Metrics {
public:
    enum class Outcome { Succeeded, Failed, Cancelled, Rejected, Timeout };

    Metrics();
    void Count(Outcome outcome);
    void Observe(double seconds);
    void SetRunning(int running);
    void SetQueueDepth(int depth);
    void CountBrowserRestart();
    std::string Text() const;

private:
    std::shared_ptr<prometheus::Registry> registry_;
    prometheus::Family<prometheus::Counter>& conversions_;
    prometheus::Gauge& running_;
    prometheus::Gauge& queueDepth_;
    prometheus::Histogram& seconds_;
    prometheus::Counter& browserRestarts_;
};
