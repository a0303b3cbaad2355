// SPDX-License-Identifier: GPL-3.0-or-later
// How long the window's thread is blocked while the window works: adding a
// folder of photos, previewing the largest one, changing its quality, size
// and output format, handling the comparison (the longest drawing of a
// split-line drag, of panning at several zooms), the photo at full size as
// PNG (pictures against figures), converting the folder, then adding many
// small photos at once through the folder dialog and by a drop of that many
// files. A 5 ms timer runs on the GUI thread throughout; the longest gap
// between its ticks, less its interval, is the longest time an input event
// would have waited. Also the time each phase took, from the command to its
// end, and how long building and showing the window takes.
//
//   build/dev/bench/bench_responsiveness [FOLDER] [COPIES] [MANY]
//
// FOLDER defaults to the photo corpus; its images are copied COPIES times
// (default 4) into a temporary folder, which the batch then converts. MANY
// (default 20000, 0 leaves it out) small JPEGs, made from the corpus's first
// JPEG at an eighth of its size and hard-linked in folders of 200, are then
// added as "폴더 추가" with subfolders does it, and again as a drop of their
// URLs onto the table (the text/uri-list bytes a file manager hands over).
// The comparison is drawn in a 1400x900 window, or one BENCH_PREVIEW_WIDTH
// wide at 16:9 (3840: a 4K screen's).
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
#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMimeData>
#include <QPointF>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include "core/batch/file_handler.h"
#include "core/imaging/codec.h"
#include "core/pipeline/image_loader.h"
#include "core/platform/paths.h"
#include "ui/dialogs.h"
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

// `start`, when given, runs inside the loop once it is going, so that a
// command's own time on the window's thread counts as blocked.
Phase run_until(const std::function<bool()>& done, const std::function<void()>& start = {}) {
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
    if (start) {
        QTimer::singleShot(0, &loop, start);
        loop.exec();
    } else if (!done()) {
        loop.exec();
    }
    const qint64 now = clock.elapsed();
    return Phase{static_cast<double>(now), static_cast<double>(std::max<qint64>(worst, 0))};
}

// The process's peak resident memory so far (VmHWM), in MB; 0 where unknown.
long peak_rss_mb() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    std::fclose(status);
    return kb / 1024;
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

// Answers the window's dialogs as a user would: the folder to add, and "예".
class BenchDialogs : public Dialogs {
  public:
    fs::path folder;
    std::vector<fs::path> open_files(QWidget*, const QString&, const QString&) override {
        return {};
    }
    std::optional<fs::path> choose_folder(QWidget*, const fs::path&) override { return folder; }
    void show_error(QWidget*, const QString&, const QString&) override {}
    bool ask_yes_no(QWidget*, const QString&, const QString&) override { return true; }
    // A second batch of the list: the default choice, as Enter takes it.
    std::optional<int> ask_choice(QWidget*, const QString&, const QString&,
                                  const std::vector<QString>&, int default_choice) override {
        return default_choice;
    }
    void show_file_problems(QWidget*, const QString&, const QString&,
                            const std::vector<FileProblem>&) override {}
    bool open_with_desktop(const fs::path&) override { return false; }
    void show_about(QWidget*) override {}
    void notify(QWidget*, const QString&, const QString&) override {}
};

// `count` small JPEGs in folders of 200 under `root`, all hard links to one
// file made from `source` at an eighth of its size; their paths in order.
std::vector<fs::path> make_many_photos(const fs::path& source, const fs::path& root, int count) {
    fs::create_directories(root);
    const fs::path small = root / "small.jpg.source";
    const ImagePtr image = load_image(source, [](const ImageHeader&) { return 8; });
    const auto bytes = encode_image(*image, JpegEncodeOptions{.quality = 85});
    write_file_bytes(small, bytes);
    std::vector<fs::path> paths;
    paths.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        char folder[32];
        char name[32];
        std::snprintf(folder, sizeof folder, "앨범 %03d", i / 200);
        std::snprintf(name, sizeof name, "IMG_%05d.jpg", i);
        const fs::path dir = root / "photos" / path_from_utf8(folder);
        if (i % 200 == 0) fs::create_directories(dir);
        paths.push_back(dir / name);
        fs::create_hard_link(small, paths.back());
    }
    return paths;
}

// The text/uri-list a file manager hands over for a drop of `paths`.
QByteArray uri_list(const std::vector<fs::path>& paths) {
    QByteArray bytes;
    for (const auto& path : paths) {
        bytes += QUrl::fromLocalFile(QString::fromStdString(path_text(path))).toEncoded();
        bytes += "\r\n";
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const fs::path corpus = bench::corpus_folder(argc, argv);
    const int copies = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;
    const int many = argc > 3 ? std::max(0, std::atoi(argv[3])) : 20000;
    QApplication app(argc, argv);

    // A folder of this run's own: two runs at once (other trees on the
    // machine) must not remove each other's files.
    const fs::path work =
        fs::temp_directory_path() /
        ("tarnwick-bench-responsiveness-" + std::to_string(QCoreApplication::applicationPid()));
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
    BenchDialogs dialogs;
    MainWindow::Seams seams;
    seams.dialogs = &dialogs;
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
    auto* table = part<QTreeView>(window, "file_table");
    table->selectionModel()->select(table->model()->index(row, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    window->show_preview();  // as 미리보기 gives it
    const Phase first_picture = run_until([&] {
        const PreviewPanel* preview = preview_of(window);
        return preview && !part<ComparisonView>(preview, "comparison_view")
                               ->picture(ComparisonView::Original)
                               .empty();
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
    std::printf("%-44s %8ld MB\n", "peak memory after previewing", peak_rss_mb());

    // The comparison as the user handles it: every step is drawn at once,
    // and the longest drawing is what a drag or a wheel notch waits for.
    auto* view = part<ComparisonView>(preview, "comparison_view");
    preview->resize(1400, 900);
    if (const int w = qEnvironmentVariableIntValue("BENCH_PREVIEW_WIDTH"))
        preview->resize(w, w * 9 / 16);
    run_until([] { return true; });
    const auto longest_paint = [&](const char* name, const std::function<void(int)>& step,
                                   int steps) {
        double worst = 0;
        double total = 0;
        for (int i = 0; i < steps; ++i) {
            step(i);
            QElapsedTimer paint;
            paint.start();
            view->repaint();
            const double ms = static_cast<double>(paint.nsecsElapsed()) / 1e6;
            worst = std::max(worst, ms);
            total += ms;
        }
        std::printf("%-44s %8.1f ms %13.1f ms  (mean, longest paint of %d)\n", name, total / steps,
                    worst, steps);
        std::fflush(stdout);
    };
    longest_paint(
        "comparison fitted, split line dragged", [&](int i) { view->set_split(0.1 + 0.02 * i); },
        40);
    for (const double zoom : {0.5, 1.0, 4.0}) {
        view->zoom_to(zoom);
        const std::string name = "comparison at " + zoom_text(zoom) + ", panned";
        longest_paint(
            name.c_str(), [&](int i) { view->pan_by(QPointF(i % 2 ? -25 : 20, 7)); }, 40);
    }
    view->set_side_by_side(true);
    view->zoom_to(1.0);
    longest_paint(
        "side by side at 100%, panned", [&](int i) { view->pan_by(QPointF(i % 2 ? -25 : 20, 7)); },
        40);
    view->set_side_by_side(false);
    view->fit();

    // The photo at its own size as PNG: the pictures come first, the figures
    // once the encoding (seconds) is done.
    pick(window, "mode_combo", "화질 변경");
    run_until(computed);
    const auto result_picture = [&] {
        const auto& levels = view->picture(ComparisonView::Result);
        return levels.empty() ? qint64{0} : levels[0].cacheKey();
    };
    const qint64 before_png = result_picture();
    QElapsedTimer since_pick;
    since_pick.start();
    pick(window, "output_format_combo", "PNG");
    const Phase png_pictures = run_until([&] { return result_picture() != before_png; });
    const double pictures_ms = static_cast<double>(since_pick.elapsed());
    report("full size PNG: pictures", png_pictures);
    Phase png_figures = run_until(computed);
    png_figures.took_ms += pictures_ms;
    report("full size PNG: figures", png_figures);
    std::printf("    %s\n", part<QLabel>(preview, "preview_figures")->text().toStdString().c_str());
    pick(window, "output_format_combo", "WEBP");
    pick(window, "mode_combo", "해상도 및 화질 변경");
    run_until(computed);

    table->clearSelection();
    window->start_conversion();
    report(("convert " + std::to_string(files.size()) + " files").c_str(),
           run_until([&] { return !window->is_running(); }));

    if (many > 0) {
        fs::path source;
        for (const auto& file : files)
            if (file.extension() == ".jpg") source = file;
        const auto many_files = make_many_photos(source, work / "many", many);
        auto* list = part<FileListPanel>(window, "file_list");
        // Done once an add has been seen under way and has ended (20,000
        // files take seconds, far longer than a tick).
        bool seen = false;
        const auto added = [&] {
            if (window->is_checking()) seen = true;
            return seen && !window->is_checking();
        };

        window->clear_list();
        part<QCheckBox>(window, "include_subfolders_check")->setChecked(true);
        dialogs.folder = work / "many" / "photos";
        report(("add " + std::to_string(many) + " files: folder dialog").c_str(),
               run_until(added, [&] { window->add_folder(); }));
        std::printf("    %d files listed\n", list->count());

        bool cleared = false;
        report(("clear the list of " + std::to_string(many)).c_str(),
               run_until([&] { return cleared; },
                         [&] {
                             window->clear_list();
                             cleared = true;
                         }));
        // As the file manager delivers a drop: enter, a few moves, the drop,
        // each an event of its own.
        QMimeData mime;
        mime.setData(QStringLiteral("text/uri-list"), uri_list(many_files));
        QWidget* viewport = table->viewport();
        seen = false;
        report(("add " + std::to_string(many) + " files: drop").c_str(), run_until(added, [&] {
                   QCoreApplication::postEvent(
                       viewport, new QDragEnterEvent(QPoint(20, 20), Qt::CopyAction, &mime,
                                                     Qt::LeftButton, Qt::NoModifier));
                   for (int step = 0; step < 5; ++step) {
                       QCoreApplication::postEvent(
                           viewport,
                           new QDragMoveEvent(QPoint(20 + step, 20 + step), Qt::CopyAction, &mime,
                                              Qt::LeftButton, Qt::NoModifier));
                   }
                   QCoreApplication::postEvent(
                       viewport, new QDropEvent(QPointF(25, 25), Qt::CopyAction, &mime,
                                                Qt::LeftButton, Qt::NoModifier));
               }));
        std::printf("    %d files listed\n", list->count());

        // What a user does next with the long list: sorts it by a heading,
        // starts a batch (until its first file is under way) and cancels it.
        const auto sort_phase = [&](const char* name, FileColumn column, Qt::SortOrder order) {
            bool sorted = false;
            report(name, run_until([&] { return sorted; },
                                   [&] {
                                       table->header()->setSortIndicator(
                                           FileListPanel::column(column), order);
                                       sorted = true;
                                   }));
        };
        sort_phase("sort them by name", FileColumn::Name, Qt::AscendingOrder);
        sort_phase("sort them by size, largest first", FileColumn::Size, Qt::DescendingOrder);
        sort_phase("sort them by number again", FileColumn::Number, Qt::AscendingOrder);

        // Into a list sorted by name, where the new files take their places.
        window->clear_list();
        sort_phase("sort the empty list by name", FileColumn::Name, Qt::AscendingOrder);
        seen = false;
        report(("add " + std::to_string(many) + " files to it: folder dialog").c_str(),
               run_until(added, [&] { window->add_folder(); }));
        std::printf("    %d files listed\n", list->count());

        auto* status = part<QLabel>(window, "status_label");
        report("start converting them, to the first file",
               run_until([&] { return status->text().contains(QStringLiteral(" | ")); },
                         [&] { window->start_conversion(); }));
        report("cancel", run_until([&] { return !window->is_running(); },
                                   [&] { window->cancel_conversion(); }));
    }

    delete window;
    // A cancelled batch's last files may still be on their way to disk.
    std::error_code ignored;
    for (int attempt = 0; attempt < 50 && fs::exists(work, ignored); ++attempt) {
        fs::remove_all(work, ignored);
        if (ignored) QThread::msleep(100);
    }
    return 0;
}
