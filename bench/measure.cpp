/*
 * Times tasks side by side and prints results as "name: value" lines. measure collects samples in
 * microseconds and reduces them with median; the report functions format a number and hand it to
 * printLine.
 */
#include "bench/measure.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace qv::bench {

// Needs at least one sample. An even count gives the upper middle: of four samples, the third
// smallest.
double median(std::vector<double> samples) {
  const auto middle = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
  std::nth_element(samples.begin(), middle, samples.end());
  return *middle;
}

std::vector<double> measure(int rounds, const std::vector<Task>& tasks) {
  std::vector<std::vector<double>> times(tasks.size());
  // Round 0 runs every task untimed in the result, as a warm-up. Tasks alternate within each
  // round, so slow drift of the machine touches them all.
  for (int round = 0; round <= rounds; ++round) {
    for (std::size_t t = 0; t < tasks.size(); ++t) {
      const Task& task = tasks[t];
      for (int i = 0; i < task.perRound; ++i) {
        const auto start = Clock::now();
        task.once();
        const auto took = std::chrono::duration<double, std::micro>(Clock::now() - start);
        if (round > 0) {
          times[t].push_back(took.count());
        }
      }
    }
  }
  std::vector<double> medians;
  medians.reserve(times.size());
  for (std::vector<double>& taken : times) {
    medians.push_back(median(std::move(taken)));
  }
  return medians;
}

void require(bool holds, const std::string& what) {
  if (!holds) {
    throw std::runtime_error(what);
  }
}

void printLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void report(const std::string& name, double value) {
  char text[32];
  // 123.4 prints as 123, 12.34 as 12.3.
  std::snprintf(text, sizeof text, value >= 100 ? "%.0f" : "%.1f", value);
  printLine(name + ": " + text);
}

void reportRatio(const std::string& name, double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  printLine(name + ": " + text);
}

}  // namespace qv::bench
