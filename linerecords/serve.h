// The line server: one long-running process for a line. It ingests each station's
// folders (and trim-station's records folders) as records arrive (inotify on local folders, a look every poll_seconds on
// shares), raises the line's alerts, and serves the page, the report's JSON and what is
// new, read-only, over HTTP:
//
//   GET /                          the report's page (filters: since, until, station)
//   GET /report.json               the report's JSON, the same filters
//   GET /live?after=N              records and alerts since event N, as JSON
//   GET /live.js                   the page's script that shows them without a reload
//
//   int status = Serve(ReadLineConfig("line.toml"), std::cerr);   // until SIGTERM/SIGINT
//
// Alerts: a PASS of a blank, empty, foreign or duplicate address, a FAIL streak of
// fail_streak on a station, a station silent for silent_minutes within the shift, the
// trim residual's Cpk of an RF port over its latest cpk_records trim records falling
// under cpk_below (once each time it falls, known by the record it fell at). Each
// is kept once in the database by its key; a new one is shown at once and handed to
// the user's command (its text as the last argument, its JSON on standard input, no
// shell), once, never again after a restart.
#pragma once

#include <ostream>

#include "line_config.h"

namespace linerecords {

// Runs until SIGTERM or SIGINT; logs one line per event to `log`. Returns the exit status.
int Serve(const LineConfig& config, std::ostream& log);

}  // namespace linerecords
