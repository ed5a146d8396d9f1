// Measures how long the viewer's text box holds its window when it is handed a file: the
// time from the path to the first paint of the loaded text, one more paint at the far end of
// the text (what every repaint costs while a person scrolls), and the peak memory, for files
// of growing size in two shapes: lines of 80 characters, and the whole file on one line.
// Each figure sits next to a baseline taken in the same run, a 1 MiB file of short lines.
// Prints one "name: value" line per figure: medians, times in microseconds.
//
// Every measurement runs in a fresh copy of this program, so that one file's memory and
// caches never weigh on the next:
//   solodoc-bench [--quick]
//   solodoc-bench load PATH    loads one file into the box and prints its four figures
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QWindow>

#include "viewer/text_file.h"
#include "viewer/text_view.h"

namespace {

namespace fs = std::filesystem;

enum class Shape { Lines, OneLine };

struct Case {
  Shape shape = Shape::Lines;
  std::int64_t bytes = 0;
};

std::string sizeName(std::int64_t bytes) {
  if (bytes % (std::int64_t{1} << 20) == 0) {
    return std::to_string(bytes >> 20) + "MiB";
  }
  return std::to_string(bytes >> 10) + "KiB";
}

std::string caseName(const Case& c) {
  return sizeName(c.bytes) + (c.shape == Shape::Lines ? "_lines" : "_one_line");
}

// Printable ASCII that does not repeat within a line, so no shaping cache gets a free ride.
void writeFile(const fs::path& path, const Case& c) {
  std::string bytes(static_cast<std::size_t>(c.bytes), ' ');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>('!' + (i * 7 + i / 94) % 94);
    if (c.shape == Shape::Lines && i % 81 == 80) {
      bytes[i] = '\n';
    }
  }
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Sample {
  double loadUs = 0;  // path to the first paint of the loaded text
  double firstPaintUs = 0;
  double endPaintUs = 0;  // one paint with the far end of the text in view
  double peakRssMb = 0;
};

// The child's side: a form of the viewer's size with its Text1, shown, then the one file.
int loadOne(int argc, char** argv, const QString& path) {
  QApplication application(argc, argv);
  QWidget form;
  form.setFixedSize(qv::viewer::kFormWidth, qv::viewer::kFormHeight);
  QPlainTextEdit* text = qv::viewer::createText1(&form);
  form.show();
  QElapsedTimer waited;
  waited.start();
  while (form.windowHandle() == nullptr || !form.windowHandle()->isExposed()) {
    if (waited.elapsed() > 10000) {
      std::fprintf(stderr, "solodoc-bench: the form was never shown\n");
      return 1;
    }
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  // The fonts and the paint path are warm before the clock starts.
  text->setPlainText("warm up");
  text->viewport()->repaint();

  QElapsedTimer clock;
  clock.start();
  const qv::viewer::TextFile file = qv::viewer::readTextFile(path, std::int64_t{1} << 40);
  if (!file.ok) {
    std::fprintf(stderr, "solodoc-bench: %s\n", qPrintable(file.reason));
    return 1;
  }
  text->setPlainText(file.text);
  const qint64 loaded = clock.nsecsElapsed();
  text->viewport()->repaint();
  const qint64 painted = clock.nsecsElapsed();

  text->moveCursor(QTextCursor::End);
  text->horizontalScrollBar()->setValue(text->horizontalScrollBar()->maximum());
  const qint64 moved = clock.nsecsElapsed();
  text->viewport()->repaint();
  const qint64 endPainted = clock.nsecsElapsed();

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%.0f %.0f %.0f %.1f\n", painted / 1e3, (painted - loaded) / 1e3,
              (endPainted - moved) / 1e3, static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}

// Runs one load in a fresh copy of this program and reads its figures back.
Sample measureOnce(const fs::path& file) {
  int out[2];
  if (pipe(out) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  const pid_t pid = fork();
  if (pid < 0) {
    throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  }
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl("/proc/self/exe", "solodoc-bench", "load", file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string line;
  char buffer[256];
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) {
    line.append(buffer, static_cast<std::size_t>(got));
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  Sample sample;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      std::sscanf(line.c_str(), "%lf %lf %lf %lf", &sample.loadUs, &sample.firstPaintUs,
                  &sample.endPaintUs, &sample.peakRssMb) != 4) {
    throw std::runtime_error("the load of " + file.string() + " failed");
  }
  return sample;
}

double median(std::vector<double> values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

void report(const std::string& name, double value) {
  std::printf("%s: %.*f\n", name.c_str(), value >= 100 ? 0 : 1, value);
  std::fflush(stdout);
}

struct Plan {
  int rounds = 3;
  std::vector<Case> cases;
};

Plan fullPlan() {
  constexpr std::int64_t KiB = 1024;
  constexpr std::int64_t MiB = 1024 * KiB;
  Plan plan;
  for (std::int64_t size : {4 * MiB, 16 * MiB, 64 * MiB}) {
    plan.cases.push_back({Shape::Lines, size});
  }
  for (std::int64_t size : {256 * KiB, 512 * KiB, 1 * MiB, 2 * MiB, 4 * MiB, 16 * MiB}) {
    plan.cases.push_back({Shape::OneLine, size});
  }
  return plan;
}

Plan quickPlan() {
  constexpr std::int64_t MiB = 1024 * 1024;
  Plan plan;
  plan.rounds = 1;
  plan.cases = {{Shape::Lines, 16 * MiB}, {Shape::OneLine, 1 * MiB}, {Shape::OneLine, 4 * MiB}};
  return plan;
}

int runAll(const Plan& plan) {
  char pattern[] = "/tmp/solodoc-bench.XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  }
  const fs::path scratch(pattern);
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  } cleanup{scratch};

  const Case baseline{Shape::Lines, std::int64_t{1} << 20};
  std::vector<Case> cases{baseline};
  cases.insert(cases.end(), plan.cases.begin(), plan.cases.end());
  for (const Case& c : cases) {
    writeFile(scratch / caseName(c), c);
  }

  // Round after round, each case in turn, so that a machine that gets busier halfway slows a
  // figure and its baseline alike.
  std::vector<std::vector<Sample>> samples(cases.size());
  for (int round = 0; round < plan.rounds; ++round) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      samples[i].push_back(measureOnce(scratch / caseName(cases[i])));
    }
  }

  report("viewer_limit_bytes", static_cast<double>(qv::viewer::kMaxTextFileBytes));
  double baselineLoad = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto pick = [&](double Sample::*field) {
      std::vector<double> values;
      for (const Sample& sample : samples[i]) {
        values.push_back(sample.*field);
      }
      return median(values);
    };
    const std::string at = "@" + caseName(cases[i]);
    const double load = pick(&Sample::loadUs);
    if (i == 0) {
      baselineLoad = load;
    }
    report("viewer_load_us" + at, load);
    report("viewer_first_paint_us" + at, pick(&Sample::firstPaintUs));
    report("viewer_end_paint_us" + at, pick(&Sample::endPaintUs));
    report("viewer_peak_rss_mb" + at, pick(&Sample::peakRssMb));
    if (i > 0) {
      char ratio[160];
      std::snprintf(ratio, sizeof ratio, "viewer_load%s/viewer_load@%s: %.2f", at.c_str(),
                    caseName(baseline).c_str(), load / baselineLoad);
      std::printf("%s\n", ratio);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 3 && std::strcmp(argv[1], "load") == 0) {
      return loadOne(argc, argv, QString::fromLocal8Bit(argv[2]));
    }
    if (argc == 2 && std::strcmp(argv[1], "--quick") == 0) {
      return runAll(quickPlan());
    }
    if (argc != 1) {
      std::fprintf(stderr, "usage: solodoc-bench [--quick]\n");
      return 2;
    }
    return runAll(fullPlan());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "solodoc-bench: %s\n", error.what());
    return 1;
  }
}
