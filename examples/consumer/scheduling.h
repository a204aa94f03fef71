// The example's scheduled work: timers, an asynchronous call, idle
// callbacks and a worker thread, all reporting to the message-loop thread.
#pragma once

// Runs the loop until the work is done (at most a few seconds) and logs
// what happened. True when every part ran as expected.
bool RunScheduledWork();

// Logs the process's directories, memory use and regulated clock.
bool LogSystemFacts();
