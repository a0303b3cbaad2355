// SPDX-License-Identifier: GPL-3.0-or-later
// How long the window's thread is blocked while the window works: adding a
// folder of photos, previewing the largest one, changing its quality, size
// and output format, and converting the folder. A 5 ms timer runs on the GUI
// thread throughout; the longest gap between its ticks, less its interval, is the
// longest time an input event would have waited. Also the time each phase
// took, from the command to its end, and how long building and showing the
// window takes.
//
//   build/dev/bench/bench_responsiveness [FOLDER] [COPIES]
//
// FOLDER defaults to the photo corpus; its images are copied COPIES times
// (default 4) into a temporary folder, which the batch then converts.
// Offscreen platform, so no display is needed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>
#include <QTreeWidget>

#include "core/batch/file_handler.h"
#include "ui/file_list_panel.h"
#include "ui/main_window.h"
#include "ui/preview_panel.h"

#include "corpus_folder.h"
namespace fs = std::filesystem;
using namespace tarnwick;

namespace {

// Runs the window's event loop until `done`, idle between events as the
// program's own loop is, with the probe timer ticking; returns the phase's
// time and the worst blocked stretch, both in milliseconds. A stretch over
// 25 ms is printed with the part of it the window's thread spent working
// (the rest it waited for a core).
struct Phase {
    double took_ms = 0;
    double worst_block_ms = 0;
};

double thread_cpu_ms() {
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    return static_cast<double>(cpu.tv_sec) * 1e3 + static_cast<double>(cpu.tv_nsec) / 1e6;
}

Phase run_until(const std::function<bool()>& done) {
    constexpr int kTick = 5;
    constexpr qint64 kReported = 25;
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 worst = 0;
    double cpu_last = thread_cpu_ms();
    QEventLoop loop;
    QTimer probe;
    probe.setInterval(kTick);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        const qint64 blocked = now - last - kTick;
        const double cpu = thread_cpu_ms();
        if (blocked > kReported) {
            std::printf("    blocked %lld ms at %lld ms, %.0f ms of it working\n",
                        static_cast<long long>(blocked), static_cast<long long>(now),
                        cpu - cpu_last);
        }
        cpu_last = cpu;
        worst = std::max(worst, blocked);
        last = now;
        if (done() || now > 600'000) loop.quit();
    });
    probe.start();
    if (!done()) loop.exec();
    const qint64 now = clock.elapsed();
    return Phase{static_cast<double>(now), static_cast<double>(std::max<qint64>(worst, 0))};
}

// The window's widgets by their object names.
template <class W>
W* part(const QObject* window, const char* name) {
    W* found = window->findChild<W*>(QString::fromUtf8(name));
    if (found == nullptr) {
        std::fprintf(stderr, "no widget named %s\n", name);
        std::exit(1);
    }
    return found;
}

// The open preview window, if any.
PreviewPanel* preview_of(const MainWindow* window) {
    return window->findChild<PreviewPanel*>(QStringLiteral("preview_window"));
}

// A user's pick in one of the form's lists.
void pick(const MainWindow* window, const char* list, const char* label) {
    auto* combo = part<QComboBox>(window, list);
    const int index = combo->findText(QString::fromUtf8(label));
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const fs::path corpus = bench::corpus_folder(argc, argv);
    const int copies = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;
    QApplication app(argc, argv);

    const fs::path work = fs::temp_directory_path() / "tarnwick-bench-responsiveness";
    fs::remove_all(work);
    fs::create_directories(work);
    fs::path largest;
    std::uintmax_t largest_size = 0;
    for (const auto& file : scan_image_files(corpus, std::nullopt, false)) {
        for (int i = 0; i < copies; ++i) {
            const fs::path copy = work / (std::to_string(i) + "_" + file.filename().string());
            fs::copy_file(file, copy);
            if (file.extension() == ".jpg" && fs::file_size(copy) > largest_size) {
                largest_size = fs::file_size(copy);
                largest = copy;
            }
        }
    }
    const auto files = scan_image_files(work, std::nullopt, false);

    QElapsedTimer startup;
    startup.start();
    MainWindow::Seams seams;
    seams.settings_path = work / "settings.json";
    seams.log_directory = work / "logs";
    auto* window = new MainWindow(AppSettings{}, std::move(seams));
    window->show();
    QCoreApplication::processEvents();
    const qint64 startup_ms = startup.elapsed();

    std::printf("%-44s %10s %16s\n", "phase", "took", "longest block");
    std::printf("%-44s %8lld ms\n", "window built and shown", static_cast<long long>(startup_ms));
    const auto report = [](const char* name, const Phase& phase) {
        std::printf("%-44s %8.0f ms %13.0f ms\n", name, phase.took_ms, phase.worst_block_ms);
        std::fflush(stdout);
    };

    window->add_dropped(files);  // as dropped onto the table
    report(("add " + std::to_string(files.size()) + " files").c_str(),
           run_until([&] { return !window->is_checking(); }));

    const auto paths = part<FileListPanel>(window, "file_list")->paths();
    const int row =
        static_cast<int>(std::find(paths.begin(), paths.end(), largest) - paths.begin());
    auto* table = part<QTreeWidget>(window, "file_table");
    table->topLevelItem(row)->setSelected(true);
    const Phase first_picture = run_until([&] {
        const PreviewPanel* preview = preview_of(window);
        return preview && !part<PreviewCanvas>(preview, "original_canvas")->picture().isNull();
    });
    report(("first picture " + largest.filename().string()).c_str(), first_picture);
    PreviewPanel* preview = preview_of(window);
    Phase figures = run_until([&] { return !preview->is_computing(); });
    figures.took_ms += first_picture.took_ms;  // both from the selection
    figures.worst_block_ms = std::max(figures.worst_block_ms, first_picture.worst_block_ms);
    report("preview figures", figures);

    // The settings a user tries next: a quality and a size, in the format
    // shown (the default), then in JPG, then PNG.
    const auto computed = [&] { return !preview->is_computing(); };
    const auto figures_after = [&](const char* name, const char* list, const char* label) {
        pick(window, list, label);
        report(name, run_until(computed));
        std::printf("    %s\n",
                    part<QLabel>(preview, "preview_figures")->text().toStdString().c_str());
    };
    figures_after("mode: size and quality", "mode_combo", "해상도 및 화질 변경");
    figures_after("quality 75", "quality_combo", "낮음 75");
    figures_after("size HD", "resolution_combo", "HD");
    figures_after("size FHD again", "resolution_combo", "FHD");
    figures_after("output format JPG", "output_format_combo", "JPG");
    figures_after("JPG quality 90", "quality_combo", "높음 90");
    figures_after("JPG size HD", "resolution_combo", "HD");
    pick(window, "resolution_combo", "FHD");
    pick(window, "quality_combo", "권장 85");
    run_until(computed);

    pick(window, "output_format_combo", "PNG");
    report("output format PNG", run_until(computed));
    pick(window, "output_format_combo", "WEBP");
    report("output format WEBP again", run_until(computed));

    table->clearSelection();
    window->start_conversion();
    report(("convert " + std::to_string(files.size()) + " files").c_str(),
           run_until([&] { return !window->is_running(); }));

    delete window;
    fs::remove_all(work);
    return 0;
}
