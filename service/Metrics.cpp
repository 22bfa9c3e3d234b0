/*
 * Keeps the service's counters in one Prometheus registry: conversions by outcome, running and
 * queued conversions, conversion time, and browser restarts. The registry owns every family and
 * series. The members are references to them, and they stay valid because registry_ is declared
 * first and is built before any other initializer uses it. The setters update single series, and
 * Text serializes the whole registry on each call.
 */
#include "service/Metrics.h"

#include <prometheus/text_serializer.h>

namespace {

// The trailing return covers a value outside the enum, which is counted as "failed".
const char* OutcomeName(Metrics::Outcome outcome) {
    switch (outcome) {
        case Metrics::Outcome::Succeeded: return "succeeded";
        case Metrics::Outcome::Failed: return "failed";
        case Metrics::Outcome::Cancelled: return "cancelled";
        case Metrics::Outcome::Rejected: return "rejected";
        case Metrics::Outcome::Timeout: return "timeout";
    }
    return "failed";
}

}  // namespace

// The histogram bucket bounds are seconds. A conversion that takes 3 s lands in the le="5" bucket
// and in every larger bucket.
Metrics::Metrics()
    : registry_(std::make_shared<prometheus::Registry>()),
      conversions_(prometheus::BuildCounter()
                       .Name("vellix_conversions_total")
                       .Help("Conversion requests by outcome")
                       .Register(*registry_)),
      running_(prometheus::BuildGauge()
                   .Name("vellix_conversions_running")
                   .Help("Conversions in a browser slot now")
                   .Register(*registry_)
                   .Add({})),
      queueDepth_(prometheus::BuildGauge()
                      .Name("vellix_queue_depth")
                      .Help("Conversions waiting for a slot")
                      .Register(*registry_)
                      .Add({})),
      seconds_(prometheus::BuildHistogram()
                   .Name("vellix_conversion_seconds")
                   .Help("Time from acceptance to the end of a conversion")
                   .Register(*registry_)
                   .Add({}, prometheus::Histogram::BucketBoundaries{0.25, 0.5, 1, 2, 5, 10, 30, 60, 120})),
      browserRestarts_(prometheus::BuildCounter()
                           .Name("vellix_browser_restarts_total")
                           .Help("Times the browser process was replaced")
                           .Register(*registry_)
                           .Add({})) {
    // Every outcome is exported from the start, so a rate over it never begins with a gap.
    for (auto outcome : {Outcome::Succeeded, Outcome::Failed, Outcome::Cancelled, Outcome::Rejected, Outcome::Timeout})
        conversions_.Add({{"outcome", OutcomeName(outcome)}});
}

// Add with a label set that already exists returns the series made in the constructor, so counting
// never adds a new series.
void Metrics::Count(Outcome outcome) { conversions_.Add({{"outcome", OutcomeName(outcome)}}).Increment(); }
void Metrics::Observe(double seconds) { seconds_.Observe(seconds); }
void Metrics::SetRunning(int running) { running_.Set(running); }
void Metrics::SetQueueDepth(int depth) { queueDepth_.Set(depth); }
void Metrics::CountBrowserRestart() { browserRestarts_.Increment(); }

// Collect snapshots every family at call time. The method can be const because the registry is
// held by pointer.
std::string Metrics::Text() const { return prometheus::TextSerializer().Serialize(registry_->Collect()); }
