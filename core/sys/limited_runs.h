#pragma once
// The runs with a time limit (Command::limit, streams kept apart) that are going on now.

namespace qmr {

// Kills the process group of every limited run going on now (each run then ends as its
// child does); for a program that is ending and gives up what it waits for.
void kill_limited_runs();

}  // namespace qmr
