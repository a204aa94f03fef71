// Library load and unload: the owner thread, the C runtime locale, the
// performance markers in the log and the final drain of the shutdown queue.
// A static object in library_lifetime.cc runs both; the marker writers take
// the log call as a parameter so they can be observed.
#pragma once

namespace nimbic::module {

// Shape of nimbic::log::LogCall.
using LogFunction = void (*)(const char16_t* file, int line, const char16_t* function, int level,
                             const char16_t* tag, const char16_t* format, ...);

void WriteLoadMarker(LogFunction log);
void WriteUnloadMarkers(LogFunction log);

// Records the owner thread, sets the locale from the environment, writes
// the load marker.
void ProcessAttach();
// Runs once: writes the unload markers, drains the shutdown queue (on the
// owner thread this destroys the logger, which flushes them), writes any
// records still pending and drops the class factories.
void ProcessDetach();

}  // namespace nimbic::module
