#include "ui/main_window.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/batch/conversion_log.h"
#include "core/platform/app_paths.h"
#include "core/platform/paths.h"
#include "core/settings/settings_file.h"
#include "core/vocabulary/errors.h"
#include "ui/dialogs.h"
#include "ui/file_list_panel.h"
#include "ui/preview_panel.h"
#include "ui/settings_panel.h"

namespace tarnwick {

namespace {

// How often the toolbar's count follows a file check.
constexpr int CHECK_POLL_INTERVAL_MS = 50;

QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString qtext(const std::string& text) { return QString::fromStdString(text); }

std::string status_value(ProcessingStatus status) { return std::string(to_value(status)); }

std::string counts_text(int success, int failure, int skipped, int total) {
    return "성공 " + std::to_string(success) + " | 실패 " + std::to_string(failure) + " | 건너뜀 " +
           std::to_string(skipped) + " | 전체 " + std::to_string(total);
}

// Fixed-point with one decimal ("12.3"), correctly rounded and whatever the
// locale (printf would write "12,3" under a decimal-comma locale).
std::string one_decimal(double value) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    return std::string(buffer, result.ptr);
}

std::string file_name_text(const std::filesystem::path& path) { return path_text(path.filename()); }

bool is_folder(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

bool is_file(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// A label whose text never widens the window: long file names are clipped.
QLabel* status_line_label(QWidget* parent, Qt::Alignment alignment) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(alignment | Qt::AlignVCenter);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setMinimumHeight(label->fontMetrics().height());
    return label;
}

}  // namespace

MainWindow::MainWindow(std::optional<AppSettings> given, Dialogs* dialogs)
    : QMainWindow(nullptr),
      settings(given ? std::move(*given) : load_settings()),
      worker_events(std::make_shared<EventQueue>()),
      include_subfolders_var(settings.include_subfolders),
      _dialogs_override(dialogs) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Tarnwick"));
    resize(1000, 680);
    setMinimumSize(820, 560);

    _poll_timer = new QTimer(this);
    _poll_timer->setSingleShot(true);
    _poll_timer->setInterval(POLL_INTERVAL_MS);
    connect(_poll_timer, &QTimer::timeout, this, [this] { _poll_worker_events(); });
    _check_timer = new QTimer(this);
    _check_timer->setSingleShot(true);
    _check_timer->setInterval(CHECK_POLL_INTERVAL_MS);
    connect(_check_timer, &QTimer::timeout, this, [this] { _poll_check(); });
    _preview_refresh_timer = new QTimer(this);
    _preview_refresh_timer->setSingleShot(true);
    _preview_refresh_timer->setInterval(PREVIEW_TYPING_SETTLE_MS);
    connect(_preview_refresh_timer, &QTimer::timeout, this, [this] { _refresh_open_preview(); });

    _build_ui();
    _bind_preview_settings();
    _update_button_states();
    _update_result_buttons();
}

MainWindow::~MainWindow() {
    _poll_timer->stop();
    _preview_refresh_timer->stop();
    // The widgets outlive the panels by a moment; they must not call back.
    if (file_panel) {
        file_panel->on_selection_changed = nullptr;
        file_panel->on_paths_dropped = nullptr;
        file_panel->on_delete_key = nullptr;
    }
}

Dialogs& MainWindow::_dialogs() const {
    return _dialogs_override ? *_dialogs_override : current_dialogs();
}

// ---------------------------------------------------------------- layout

void MainWindow::_build_ui() {
    auto* container = new QWidget(this);
    setCentralWidget(container);
    auto* grid = new QGridLayout(container);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    grid->setRowStretch(0, 0);
    grid->setRowStretch(1, 1);
    grid->setRowStretch(2, 0);
    grid->setColumnStretch(0, 3);
    grid->setColumnStretch(1, 2);

    grid->addWidget(_build_toolbar(container), 0, 0, 1, 2);
    _build_center(container, grid);
    grid->addWidget(_build_action_area(container), 2, 0, 1, 2);
    // Only there while it says something (a failed row's reason), so the
    // form keeps its room the rest of the time.
    auto* bar = new QStatusBar(this);
    bar->setSizeGripEnabled(false);
    bar->hide();
    QObject::connect(bar, &QStatusBar::messageChanged, bar,
                     [bar](const QString& message) { bar->setVisible(!message.isEmpty()); });
    setStatusBar(bar);
}

QWidget* MainWindow::_build_toolbar(QWidget* parent) {
    auto* toolbar = new QWidget(parent);
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto make_button = [toolbar](const char* text) {
        return new QPushButton(QString::fromUtf8(text), toolbar);
    };
    add_files_button = make_button("파일 추가");
    add_folder_button = make_button("폴더 추가");
    delete_button = make_button("선택 삭제");
    clear_button = make_button("전체 삭제");
    connect(add_files_button, &QPushButton::clicked, this, [this] { on_add_files(); });
    connect(add_folder_button, &QPushButton::clicked, this, [this] { on_add_folder(); });
    connect(delete_button, &QPushButton::clicked, this, [this] { on_delete_selected(); });
    connect(clear_button, &QPushButton::clicked, this, [this] { on_clear_all(); });

    row->addWidget(add_files_button);
    row->addSpacing(8);
    row->addWidget(add_folder_button);
    row->addSpacing(8);
    row->addWidget(delete_button);
    row->addSpacing(8);
    row->addWidget(clear_button);
    row->addSpacing(16);

    include_check = new QCheckBox(QStringLiteral("하위 폴더 포함"), toolbar);
    include_subfolders_var.bind(include_check);
    row->addWidget(include_check);

    toolbar_status_label = status_line_label(toolbar, Qt::AlignRight);
    toolbar_status_var.bind(toolbar_status_label);
    row->addWidget(toolbar_status_label, 1);

    show_errors_button = new QPushButton(QStringLiteral("오류 보기"), toolbar);
    show_errors_button->setVisible(false);
    connect(show_errors_button, &QPushButton::clicked, this, [this] { on_show_add_errors(); });
    row->addSpacing(6);
    row->addWidget(show_errors_button);
    return toolbar;
}

void MainWindow::_build_center(QWidget* parent, QGridLayout* grid) {
    file_panel = std::make_unique<FileListPanel>(parent);
    file_panel->on_selection_changed = [this] { _on_selection_changed(); };
    file_panel->on_paths_dropped = [this](std::vector<std::filesystem::path> paths) {
        on_paths_dropped(paths);
    };
    file_panel->on_delete_key = [this] { on_delete_selected(); };
    grid->addWidget(file_panel->frame, 1, 0);

    settings_panel = std::make_unique<SettingsPanel>(parent, settings, _dialogs_override);
    grid->addWidget(settings_panel->frame, 1, 1);
}

QWidget* MainWindow::_build_action_area(QWidget* parent) {
    auto* area = new QWidget(parent);
    auto* column = new QVBoxLayout(area);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(6);
    auto make_button = [area](const char* text) {
        auto* button = new QPushButton(QString::fromUtf8(text), area);
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        return button;
    };
    preview_button = make_button("미리보기");
    start_button = make_button("변환 시작");
    cancel_button = make_button("취소");
    exit_button = make_button("종료");
    for (QPushButton* button : {preview_button, start_button, cancel_button, exit_button}) {
        buttons->addWidget(button, 1);  // equal shares of the width
    }
    preview_button->setEnabled(false);
    start_button->setEnabled(false);
    cancel_button->setEnabled(false);
    connect(preview_button, &QPushButton::clicked, this, [this] { on_preview(); });
    connect(start_button, &QPushButton::clicked, this, [this] { on_start_conversion(); });
    connect(cancel_button, &QPushButton::clicked, this, [this] { on_cancel(); });
    connect(exit_button, &QPushButton::clicked, this, [this] { on_close(); });
    column->addLayout(buttons);

    column->addSpacing(6);
    progressbar = new QProgressBar(area);
    progressbar->setRange(0, 100);
    progressbar->setValue(0);
    // The percentage, and while a batch runs the time left, on the bar.
    progressbar->setTextVisible(true);
    progressbar->setAlignment(Qt::AlignCenter);
    progressbar->setFormat(QStringLiteral("%p%"));
    column->addWidget(progressbar);

    column->addSpacing(4);
    status_label = status_line_label(area, Qt::AlignLeft);
    status_var.bind(status_label);
    status_var.set("준비");
    column->addWidget(status_label);

    // The counts line, what the batch saved beside it, and the two buttons
    // that open its results.
    auto* counts_row = new QHBoxLayout();
    counts_row->setSpacing(6);
    counts_label = status_line_label(area, Qt::AlignLeft);
    counts_label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    counts_var.bind(counts_label);
    counts_var.set(counts_text(0, 0, 0, 0));
    counts_row->addWidget(counts_label);
    counts_row->addSpacing(12);
    savings_label = status_line_label(area, Qt::AlignLeft);
    savings_var.bind(savings_label);
    counts_row->addWidget(savings_label, 1);
    open_output_button = new QPushButton(QStringLiteral("출력 폴더 열기"), area);
    open_log_button = new QPushButton(QStringLiteral("로그 보기"), area);
    connect(open_output_button, &QPushButton::clicked, this, [this] { on_open_output_folder(); });
    connect(open_log_button, &QPushButton::clicked, this, [this] { on_open_log(); });
    counts_row->addWidget(open_output_button);
    counts_row->addWidget(open_log_button);
    column->addLayout(counts_row);
    return area;
}

// ---------------------------------------------------------------- list commands

void MainWindow::on_add_files() {
    if (_is_checking()) return;
    const auto paths =
        _dialogs().open_files(this, QStringLiteral("파일 추가"), qtext(IMAGE_FILE_TYPES));
    if (paths.empty()) return;
    _begin_add(paths);
}

void MainWindow::on_add_folder() {
    if (_is_checking()) return;
    const auto folder = _dialogs().choose_folder(this, {});
    if (!folder) return;
    _begin_add(FileListModel::scan_folder(*folder, include_subfolders_var.get(),
                                          _output_folder_for_scan()));
}

void MainWindow::on_paths_dropped(const std::vector<std::filesystem::path>& paths) {
    // The list cannot change while a batch works through it or a check runs.
    if (_running || _closed || _is_checking() || paths.empty()) return;
    std::vector<std::filesystem::path> files;
    std::vector<std::filesystem::path> folders;
    for (const auto& path : paths) {
        if (is_folder(path)) {
            folders.push_back(path);
        } else {
            files.push_back(path);  // the model sorts out what it cannot take
        }
    }
    // The files first, then each folder's contents: one add, one report.
    std::vector<std::filesystem::path> offered = files;
    const auto output_folder = _output_folder_for_scan();
    for (const auto& folder : folders) {
        const auto scanned =
            FileListModel::scan_folder(folder, include_subfolders_var.get(), output_folder);
        offered.insert(offered.end(), scanned.begin(), scanned.end());
    }
    _begin_add(offered);
}

void MainWindow::_begin_add(const std::vector<std::filesystem::path>& paths) {
    _last_rejected.clear();
    show_errors_button->setVisible(false);
    _pending_add = file_panel->model.plan_add(paths);
    const int jobs = std::max(1u, std::thread::hardware_concurrency());
    _check = std::make_unique<FileCheckTask>(_pending_add.candidates, static_cast<int>(jobs),
                                             check_file_hook ? check_file_hook : check_file);
    _set_list_commands_enabled(false);
    _update_button_states();
    // The rows come with a later poll, even when there was nothing to decode.
    toolbar_status_var.set("파일 확인 중… 0/" + std::to_string(_check->total()));
    _check_timer->start();
}

void MainWindow::_poll_check() {
    if (!_check) return;
    if (!_check->finished()) {
        toolbar_status_var.set("파일 확인 중… " + std::to_string(_check->done()) + "/" +
                               std::to_string(_check->total()));
        _check_timer->start();
        return;
    }
    const std::vector<CheckedFile> checked = _check->take_results();
    _check.reset();
    const AddResult result = file_panel->finish_add(_pending_add, checked);
    _pending_add = {};
    _set_list_commands_enabled(!_running);
    _report_add_result(result);
    _update_button_states();
    _update_counts();
}

void MainWindow::_set_list_commands_enabled(bool enabled) {
    for (QWidget* widget : std::initializer_list<QWidget*>{add_files_button, add_folder_button,
                                                           delete_button, clear_button}) {
        widget->setEnabled(enabled);
    }
}

void MainWindow::_cancel_check() {
    _check_timer->stop();
    _check.reset();  // cancels and waits for the files being read
    _pending_add = {};
}

bool MainWindow::wait_for_file_check(int timeout_ms) {
    QElapsedTimer clock;
    clock.start();
    while (_is_checking() && clock.elapsed() < timeout_ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return !_is_checking();
}

void MainWindow::on_delete_selected() {
    // The Delete key reaches here as well as the button: the same guards.
    if (_running || _closed || _is_checking() || file_panel->get_selected_paths().empty()) return;
    const int removed = file_panel->delete_selected();
    toolbar_status_var.set("선택 항목 " + std::to_string(removed) + "개 삭제");
    show_errors_button->setVisible(false);
    _update_button_states();
    _update_counts();
}

void MainWindow::on_clear_all() {
    if (_running || _closed || _is_checking()) return;
    // A long list is work to gather again: ask before it goes.
    const int count = file_panel->get_count();
    if (count > CLEAR_ALL_CONFIRM_ABOVE &&
        !_dialogs().ask_yes_no(
            this, QStringLiteral("전체 삭제"),
            qtext("목록의 파일 " + std::to_string(count) + "개를 모두 삭제할까요?"))) {
        return;
    }
    file_panel->clear_all();
    toolbar_status_var.set("목록을 전체 삭제했습니다.");
    show_errors_button->setVisible(false);
    _update_button_states();
    _update_counts();
}

std::optional<std::filesystem::path> MainWindow::_output_folder_for_scan() const {
    // The folder loaded at start-up, not the form's current choice.
    if (settings.output_folder_mode == OutputFolderMode::Custom &&
        !settings.custom_output_folder.empty()) {
        return path_from_utf8(settings.custom_output_folder);
    }
    return std::nullopt;
}

std::string MainWindow::add_result_text(const AddResult& result) {
    std::string text = "파일 " + std::to_string(result.added) + "개 추가";
    if (result.duplicates > 0) text += ", 중복 " + std::to_string(result.duplicates) + "개 제외";
    if (result.unsupported > 0) {
        text += ", 지원 안 함 " + std::to_string(result.unsupported) + "개 제외";
    }
    if (result.errors > 0) text += ", 오류 " + std::to_string(result.errors) + "개";
    return text;
}

void MainWindow::_report_add_result(const AddResult& result) {
    toolbar_status_var.set(add_result_text(result));
    _last_rejected = result.rejected;
    show_errors_button->setVisible(result.errors > 0);
}

void MainWindow::on_show_add_errors() {
    if (_last_rejected.empty()) return;
    std::vector<FileProblem> problems;
    problems.reserve(_last_rejected.size());
    for (const RejectedFile& file : _last_rejected)
        problems.push_back({qtext(path_text(file.path)), qtext(rejection_reason_text(file))});
    _dialogs().show_file_problems(
        this, QStringLiteral("추가하지 못한 파일"),
        qtext("파일 " + std::to_string(_last_rejected.size()) + "개를 목록에 추가하지 못했습니다."),
        problems);
}

void MainWindow::_update_button_states() {
    const ButtonStates states = compute_button_states(file_panel->get_count());
    const bool selected = !file_panel->get_selected_paths().empty();
    preview_button->setEnabled(states.preview && selected && !_running);
    start_button->setEnabled(states.start && !_running && !_is_checking());
    cancel_button->setEnabled(_running);
    exit_button->setEnabled(states.exit);
}

void MainWindow::_update_counts() {
    counts_var.set(counts_text(0, 0, 0, file_panel->get_count()));
    savings_var.set("");  // it spoke of the counts that are gone now
}

ConversionSettings MainWindow::get_conversion_settings() const {
    return settings_panel->get_conversion_settings();
}

OutputSettings MainWindow::get_output_settings() const {
    return settings_panel->get_output_settings();
}

// ---------------------------------------------------------------- conversion run

void MainWindow::on_start_conversion() {
    if (!file_panel->has_files() || _running || _closed || _is_checking()) return;

    ConversionSettings conversion;
    OutputSettings output;
    try {
        conversion = get_conversion_settings();
        output = get_output_settings();
    } catch (const InvalidValueError& error) {
        _dialogs().show_error(this, QStringLiteral("설정 오류"), qtext(std::string(error.what())));
        return;
    }

    file_panel->model.clear_results();
    file_panel->reset_statuses(status_value(ProcessingStatus::Waiting));
    statusBar()->clearMessage();
    worker_events = std::make_shared<EventQueue>();
    try {
        BatchOptions batch;
        batch.conversion = conversion;
        batch.output = output;
        batch.skip_larger = settings_panel->skip_larger_var.get();
        batch.background_priority = true;
        batch.log_directory = log_directory;
        worker = std::make_unique<BatchWorker>(file_panel->model.get_paths(), std::move(batch),
                                               worker_events);
    } catch (const IoError& error) {
        // Without its log the batch cannot run; say so and stay idle.
        worker.reset();
        _dialogs().show_error(
            this, QStringLiteral("변환 오류"),
            QStringLiteral("변환을 시작하지 못했습니다.\n") + qtext(std::string(error.what())));
        return;
    }
    if (before_worker_start) before_worker_start(*worker);
    try {
        worker->start();
    } catch (const std::exception& error) {
        // No thread could be made: nothing runs, so the window stays idle.
        worker.reset();
        _dialogs().show_error(
            this, QStringLiteral("변환 오류"),
            QStringLiteral("변환을 시작하지 못했습니다.\n") + qtext(std::string(error.what())));
        return;
    }
    // A close that was confirmed during an earlier batch is settled by now.
    _closing_after_worker = false;
    _batch_output = output;
    savings_var.set("");
    _set_running(true);
    _schedule_poll();
}

void MainWindow::_set_running(bool running) {
    _running = running;
    for (QWidget* widget : std::initializer_list<QWidget*>{
             add_files_button, add_folder_button, delete_button, clear_button, include_check}) {
        widget->setEnabled(!running);
    }
    _set_widget_tree_state(settings_panel->frame, running);
    if (!running) settings_panel->_update_control_states();
    file_panel->tree->setEnabled(!running);
    _update_button_states();
    _update_result_buttons();
    // The time left speaks only of a batch under way.
    progressbar->setFormat(QStringLiteral("%p%"));
    if (running) {
        progressbar->setValue(0);
        status_var.set("변환 시작");
    }
}

void MainWindow::_set_widget_tree_state(QWidget* widget, bool disabled) {
    for (QObject* child : widget->children()) {
        auto* child_widget = qobject_cast<QWidget*>(child);
        if (child_widget == nullptr) continue;  // layouts and other helpers have no state
        child_widget->setEnabled(!disabled);
        _set_widget_tree_state(child_widget, disabled);
    }
}

void MainWindow::_schedule_poll() {
    if (_poll_timer->isActive()) return;
    _poll_timer->start();
}

bool MainWindow::_poll_pending() const { return _poll_timer->isActive(); }

bool MainWindow::_drain_events() {
    bool finished = false;
    if (!worker_events) return false;
    while (auto event = worker_events->try_get()) {
        if (_apply_worker_event(*event)) finished = true;
    }
    return finished;
}

void MainWindow::_poll_worker_events() {
    _poll_timer->stop();  // this call is the pending poll
    if (!_running) {
        if (_closing_after_worker) _finish_close();
        return;
    }
    const bool finished = _drain_events();
    const bool ended = worker && worker->was_started() && !worker->is_alive();
    if (finished || ended) {
        // The thread may have put its last events after the drain above and
        // then ended; take them too, so the summary is never lost.
        if (ended) _drain_events();
        _set_running(false);
        if (_closing_after_worker) _finish_close();
        return;
    }
    _schedule_poll();
}

bool MainWindow::_apply_worker_event(const WorkerEvent& event) {
    progressbar->setValue(static_cast<int>(std::lround(event.percent)));
    counts_var.set(counts_text(event.success, event.failure, event.skipped, event.total));
    // A file's events carry its place in the list the batch was started
    // with, which the table keeps while the batch runs: row index - 1.
    const int row = event.index - 1;
    switch (event.kind) {
        case WorkerEventType::Progress:
            file_panel->set_status_at(row, status_value(ProcessingStatus::Processing));
            if (event.path)
                status_var.set(std::to_string(event.index) + "/" + std::to_string(event.total) +
                               " | " + file_name_text(*event.path));
            break;
        case WorkerEventType::Success:
            file_panel->set_status_at(row, status_value(ProcessingStatus::Done));
            if (event.result) {
                const ConversionResult& result = *event.result;
                file_panel->set_output_at(
                    row, result.output_size,
                    result.reduction_rate
                        ? result.reduction_rate
                        : reduction_rate(result.original_size, result.output_size));
                _batch_original_bytes += result.original_size;
                _batch_output_bytes += result.output_size;
                if (!_first_output_folder && result.output_path)
                    _first_output_folder = result.output_path->parent_path();
            }
            break;
        case WorkerEventType::Error:
            file_panel->set_status_at(row, status_value(ProcessingStatus::Failed));
            if (event.result) file_panel->set_error_at(row, event.result->error_message);
            break;
        case WorkerEventType::Skipped:
            file_panel->set_status_at(row, status_value(ProcessingStatus::Skipped));
            break;
        case WorkerEventType::Cancelled:
            status_var.set("취소됨");
            break;
        case WorkerEventType::Finished:
            status_var.set("완료: 성공 " + std::to_string(event.success) + ", 실패 " +
                           std::to_string(event.failure) + ", 건너뜀 " +
                           std::to_string(event.skipped) + ", " + one_decimal(event.elapsed) +
                           "초");
            savings_var.set(event.success > 0
                                ? savings_text(_batch_original_bytes, _batch_output_bytes)
                                : std::string());
            progressbar->setFormat(QStringLiteral("%p%"));
            return true;
        case WorkerEventType::Start:
            // A batch's results start here: its time, totals and first output.
            _batch_started_at = _now();
            _batch_original_bytes = 0;
            _batch_output_bytes = 0;
            _first_output_folder.reset();
            savings_var.set("");
            break;
    }
    _update_progress_text(event);
    return false;
}

double MainWindow::_now() const {
    if (batch_clock) return batch_clock();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void MainWindow::_update_progress_text(const WorkerEvent& event) {
    const int done = event.success + event.failure + event.skipped;
    const auto left = estimate_remaining_seconds(_now() - _batch_started_at, done, event.total);
    progressbar->setFormat(left ? QStringLiteral("%p% · ") + qtext(remaining_time_text(*left))
                                : QStringLiteral("%p%"));
}

std::optional<double> MainWindow::estimate_remaining_seconds(double elapsed, int done, int total) {
    // One finished file says little (it may have waited for the decoders to
    // warm up); from two on, the mean time per file is a fair guide.
    if (done < 2 || done >= total || !(elapsed >= 0.0)) return std::nullopt;
    return elapsed / done * (total - done);
}

std::string MainWindow::remaining_time_text(double seconds) {
    const long long whole = std::max(1LL, std::llround(std::max(0.0, seconds)));
    if (whole < 60) return "남은 시간 약 " + std::to_string(whole) + "초";
    if (whole < 3600) {
        const long long minutes = whole / 60, rest = whole % 60;
        return "남은 시간 약 " + std::to_string(minutes) + "분" +
               (rest > 0 ? " " + std::to_string(rest) + "초" : "");
    }
    // Past an hour, seconds are noise: whole minutes.
    const long long minutes = std::llround(seconds / 60.0);
    const long long hours = minutes / 60, rest = minutes % 60;
    return "남은 시간 약 " + std::to_string(hours) + "시간" +
           (rest > 0 ? " " + std::to_string(rest) + "분" : "");
}

std::optional<std::filesystem::path> MainWindow::_output_folder_to_open() const {
    if (!_batch_output) return std::nullopt;
    // A custom folder holds the whole batch, subfolders and all.
    if (_batch_output->output_folder_mode == OutputFolderMode::Custom &&
        !_batch_output->custom_output_folder.empty())
        return resolve_path(path_from_utf8(_batch_output->custom_output_folder));
    return _first_output_folder;
}

std::optional<std::filesystem::path> MainWindow::_log_file_to_open() const {
    if (!_batch_output) return std::nullopt;  // no batch has written it yet
    const std::filesystem::path folder =
        (log_directory && !log_directory->empty()) ? *log_directory : default_log_directory();
    return resolve_path(folder / LOG_FILE_NAME);
}

void MainWindow::_update_result_buttons() {
    const auto folder = _output_folder_to_open();
    const auto log = _log_file_to_open();
    open_output_button->setEnabled(!_running && folder && is_folder(*folder));
    open_log_button->setEnabled(!_running && log && is_file(*log));
}

void MainWindow::_open_with_desktop(const std::optional<std::filesystem::path>& target, bool exists,
                                    const std::string& missing_text,
                                    const std::string& failed_text) {
    if (_running || !target) return;
    if (!exists) {
        _dialogs().show_error(this, QStringLiteral("열기 오류"),
                              qtext(missing_text + "\n" + path_text(*target)));
    } else if (!_dialogs().open_with_desktop(*target)) {
        _dialogs().show_error(this, QStringLiteral("열기 오류"),
                              qtext(failed_text + "\n" + path_text(*target)));
    }
    _update_result_buttons();
}

void MainWindow::on_open_output_folder() {
    const auto folder = _output_folder_to_open();
    _open_with_desktop(folder, folder && is_folder(*folder), "출력 폴더가 없습니다.",
                       "출력 폴더를 열 수 없습니다.");
}

void MainWindow::on_open_log() {
    const auto log = _log_file_to_open();
    _open_with_desktop(log, log && is_file(*log), "로그 파일이 없습니다.",
                       "로그 파일을 열 수 없습니다.");
}

bool MainWindow::_worker_alive() const { return worker && worker->is_alive(); }

void MainWindow::on_cancel() {
    if (!_worker_alive()) return;
    worker->cancel();
    cancel_button->setEnabled(false);
    status_var.set("취소 요청 중: 현재 파일 완료 후 중단합니다.");
}

void MainWindow::on_close() {
    if (_closed) return;
    // The running state, not the thread, decides: it lasts until the window
    // has taken the batch's last events.
    if (_running) {
        if (!_dialogs().ask_yes_no(this, QStringLiteral("종료 확인"),
                                   QStringLiteral("정말 종료하시겠습니까?"))) {
            return;
        }
        // The question runs its own event loop, and the poll goes on inside
        // it: the batch may have ended while it was open.
        if (!_running) {
            _finish_close();
            return;
        }
        _closing_after_worker = true;
        worker->cancel();
        status_var.set("종료 준비 중: 현재 파일 완료를 기다립니다.");
        cancel_button->setEnabled(false);
        _schedule_poll();
        return;
    }
    _finish_close();
}

void MainWindow::_apply_form_for_closing() {
    // An invalid typed value (or the custom folder mode without a folder)
    // must not cost the user the rest of the form: save what is valid and
    // keep the last saved value for the rest.
    settings_panel->apply_valid_to_settings(settings);
}

void MainWindow::_finish_close() {
    if (_closed) return;
    settings.include_subfolders = include_subfolders_var.get();
    _apply_form_for_closing();
    try {
        save_settings(settings, settings_path);
    } catch (const std::exception& error) {
        // IoError for an unwritable file; any other failure is a failed save too.
        _dialogs().show_error(this, QStringLiteral("저장 오류"), qtext(std::string(error.what())));
    }
    if (preview_window) preview_window->close();
    _cancel_check();  // a check under way simply ends; its files are not added
    _preview_refresh_timer->stop();
    _poll_timer->stop();
    _closed = true;
    if (!_in_close_event) close();  // deletes the window (WA_DeleteOnClose)
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (_closed) {
        event->accept();
        return;
    }
    // The title bar's close button goes through the same path as "종료".
    _in_close_event = true;
    on_close();
    _in_close_event = false;
    if (_closed) {
        event->accept();
    } else {
        event->ignore();
    }
}

// ---------------------------------------------------------------- preview

bool MainWindow::_preview_exists() const {
    // A window the user has closed is on its way out: it counts as gone.
    return preview_window && !preview_window->isHidden();
}

void MainWindow::_open_preview_window() {
    if (_preview_exists()) return;
    preview_window = new PreviewPanel(this);
    preview_window->set_skip_larger(settings_panel->skip_larger_var.get());
    // The preview is computed in the background; the status line tells how
    // it ended once it has.
    preview_window->on_finished = [this](const std::string& error) {
        if (_closed) return;
        if (error.empty()) {
            status_var.set("미리보기: " + file_name_text(_previewed_path));
        } else {
            status_var.set("미리보기 실패: " + error);
        }
    };
    // Opened by a selection, it must not take the keyboard from the file
    // table; the Preview button raises and activates it itself.
    preview_window->setAttribute(Qt::WA_ShowWithoutActivating);
    preview_window->show();
}

void MainWindow::_show_selected_error() {
    const auto rows = file_panel->get_selected_rows();
    const auto& entries = file_panel->model.entries();
    if (rows.size() == 1 && rows[0] < static_cast<int>(entries.size())) {
        const FileEntry& entry = entries[static_cast<std::size_t>(rows[0])];
        if (!entry.error_message.empty()) {
            statusBar()->showMessage(qtext(entry.name + ": " + entry.error_message));
            return;
        }
    }
    statusBar()->clearMessage();
}

void MainWindow::_on_selection_changed() {
    _show_selected_error();
    const auto selected = file_panel->get_selected_paths();
    const bool can_preview = !selected.empty() && !_running;
    preview_button->setEnabled(can_preview);
    if (!can_preview || _closed) return;
    _open_preview_window();
    _refresh_preview(selected.front());
}

void MainWindow::on_preview() {
    const auto selected = file_panel->get_selected_paths();
    if (selected.empty()) return;
    try {
        (void)get_conversion_settings();
    } catch (const InvalidValueError& error) {
        _dialogs().show_error(this, QStringLiteral("설정 오류"), qtext(std::string(error.what())));
        return;
    }
    _open_preview_window();
    _refresh_preview(selected.front());
    preview_window->raise();
    preview_window->activateWindow();
}

void MainWindow::_bind_preview_settings() {
    SettingsPanel& form = *settings_panel;
    auto refresh = [this] { _refresh_open_preview(); };
    auto refresh_after_typing = [this] { _schedule_preview_refresh(); };
    for (TextValue* value :
         {&form.mode_var, &form.resolution_var, &form.quality_var, &form.output_format_var}) {
        value->add_observer(refresh);
    }
    for (TextValue* value : {&form.max_width_var, &form.max_height_var, &form.long_side_var,
                             &form.quality_value_var}) {
        value->add_observer(refresh_after_typing);
    }
    for (BoolValue* value : {&form.long_side_mode_var, &form.keep_aspect_var, &form.upscale_var,
                             &form.keep_metadata_var}) {
        value->add_observer(refresh);
    }
    form.skip_larger_var.add_observer([this] {
        if (preview_window) preview_window->set_skip_larger(settings_panel->skip_larger_var.get());
    });
}

void MainWindow::_refresh_open_preview() {
    if (!_preview_exists()) return;
    const auto selected = file_panel->get_selected_paths();
    if (selected.empty()) return;
    _refresh_preview(selected.front());
}

void MainWindow::_schedule_preview_refresh() {
    if (!_preview_exists()) return;
    _preview_refresh_timer->start();  // restarts: the last keystroke counts
}

bool MainWindow::_preview_refresh_pending() const { return _preview_refresh_timer->isActive(); }

void MainWindow::flush_preview_refresh() {
    if (!_preview_refresh_timer->isActive()) return;
    _preview_refresh_timer->stop();
    _refresh_open_preview();
}

void MainWindow::_refresh_preview(const std::filesystem::path& path) {
    // Whatever refreshes now also covers a typing refresh still waiting.
    _preview_refresh_timer->stop();
    if (!preview_window) return;
    try {
        // Read first: an invalid form value leaves the shown preview alone.
        const ConversionSettings conversion = get_conversion_settings();
        _previewed_path = path;
        preview_window->request_preview(path, conversion);
    } catch (const std::exception& error) {
        // An invalid form value: the status line tells, the window keeps what
        // it shows, and a preview still on its way for the earlier form is
        // not shown over this message. (The preview's own failures arrive
        // through on_finished.)
        preview_window->abandon();
        status_var.set("미리보기 실패: " + std::string(error.what()));
    }
}

}  // namespace tarnwick
