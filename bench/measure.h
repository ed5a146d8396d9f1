// How the bench times things and prints what it found: medians of interleaved runs, and one
// "name: value" line per figure.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace qv::bench {

using Clock = std::chrono::steady_clock;

// One figure of an interleaved measurement: `perRound` timed runs in every round.
struct Task {
  std::function<void()> once;
  int perRound = 1;
};

// Medians in microseconds of tasks timed in turns, round after round, so a machine that gets
// busier halfway through slows a figure and its baseline alike. The first round is untimed:
// it warms caches, the server's included.
std::vector<double> measure(int rounds, const std::vector<Task>& tasks);

double median(std::vector<double> samples);

// Throws std::runtime_error(what) unless `holds`.
void require(bool holds, const std::string& what);

// One line on stdout at once, so a reader of a pipe sees it as it happens.
void printLine(const std::string& line);
// "name: value", the value rounded as its size deserves.
void report(const std::string& name, double value);
// "name: value" with two decimals: a ratio, or a count per window.
void reportRatio(const std::string& name, double value);

}  // namespace qv::bench
