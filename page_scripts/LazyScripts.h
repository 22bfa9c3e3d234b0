#pragma once

#include <string>

// Scripts of the lazy-content step. The observer that feeds window.__vlxLazy is part of the
// startup script (LazyObserverScript).

// One line: the observer's counters plus markup signs of lazy loading, as an object with the
// integers io, scroll, inert, lazyAttr, dataSrc, frames, scripts. Read with ReadLazySignals.
std::string LazySignalsScript();

// Async: switches native lazy images and frames to eager loading, waits for the images (at
// most 2000 ms), then delayMs more; returns the number of lazy images. Evaluate awaiting the
// promise; the answer is not read.
std::string LazyEagerLoadScript(int delayMs);

// Async: scrolls the page through by steps of one viewport (at least 800 px, at most 500
// steps) with delayMs after each, then back to the top; returns a text such as
// "frames after 33 ms, 12 steps". Evaluate awaiting the promise; read with LazyScrollLogLine.
std::string LazyScrollRunScript(int delayMs);
