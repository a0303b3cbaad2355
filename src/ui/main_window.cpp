// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/main_window.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <exception>
#include <system_error>
#include <thread>

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/batch/conversion_log.h"
#include "core/batch/file_handler.h"
#include "core/platform/app_paths.h"
#include "core/platform/number_text.h"
#include "core/platform/paths.h"
#include "core/settings/settings_file.h"
#include "core/vocabulary/constants.h"
#include "core/vocabulary/errors.h"
#include "ui/dialogs.h"
#include "ui/file_check.h"
#include "ui/settings_model.h"
#include "ui/settings_panel.h"
#include "ui/theme.h"

namespace tarnwick {

namespace {

// How often the toolbar's count follows a file check.
constexpr int CHECK_POLL_INTERVAL_MS = 50;

QString qtext(const std::string& text) { return QString::fromStdString(text); }

void set_text(QLabel* label, const std::string& text) { label->setText(qtext(text)); }

std::string status_value(ProcessingStatus status) { return std::string(to_value(status)); }

std::string counts_text(int success, int failure, int skipped, int total) {
    return "성공 " + std::to_string(success) + " | 실패 " + std::to_string(failure) + " | 건너뜀 " +
           std::to_string(skipped) + " | 전체 " + std::to_string(total);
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
QLabel* status_line_label(QWidget* parent, const char* name, Qt::Alignment alignment) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromUtf8(name));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(alignment | Qt::AlignVCenter);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setMinimumHeight(label->fontMetrics().height());
    return label;
}

QPushButton* named_button(QWidget* parent, const char* name, const char* text) {
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    button->setObjectName(QString::fromUtf8(name));
    return button;
}

QTimer* single_shot_timer(QObject* parent, const char* name, int interval_ms) {
    auto* timer = new QTimer(parent);
    timer->setObjectName(QString::fromUtf8(name));
    timer->setSingleShot(true);
    timer->setInterval(interval_ms);
    return timer;
}

}  // namespace

std::string add_result_text(const AddResult& result) {
    std::string text = "파일 " + std::to_string(result.added) + "개 추가";
    if (result.duplicates > 0) text += ", 중복 " + std::to_string(result.duplicates) + "개 제외";
    if (result.unsupported > 0) {
        text += ", 지원 안 함 " + std::to_string(result.unsupported) + "개 제외";
    }
    if (result.errors > 0) text += ", 오류 " + std::to_string(result.errors) + "개";
    return text;
}

std::optional<double> estimate_remaining_seconds(double elapsed, int done, int total) {
    // One finished file says little (it may have waited for the decoders to
    // warm up); from two on, the mean time per file is a fair guide.
    if (done < 2 || done >= total || !(elapsed >= 0.0)) return std::nullopt;
    return elapsed / done * (total - done);
}

std::string remaining_time_text(double seconds) {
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

std::string image_file_filter() { return "이미지 파일 (" + extension_list("*", " ") + ")"; }

MainWindow::MainWindow(std::optional<AppSettings> settings)
    : MainWindow(std::move(settings), Seams{}) {}

MainWindow::MainWindow(std::optional<AppSettings> given, Seams seams)
    : QMainWindow(nullptr),
      settings_(given ? std::move(*given) : load_settings()),
      seams_(std::move(seams)),
      worker_events_(std::make_shared<EventQueue>()) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Tarnwick"));
    resize(1000, 680);
    setMinimumSize(820, 560);

    poll_timer_ = single_shot_timer(this, "worker_poll_timer", POLL_INTERVAL_MS);
    connect(poll_timer_, &QTimer::timeout, this, &MainWindow::poll_worker_events);
    check_timer_ = single_shot_timer(this, "file_check_timer", CHECK_POLL_INTERVAL_MS);
    connect(check_timer_, &QTimer::timeout, this, &MainWindow::poll_check);
    preview_refresh_timer_ =
        single_shot_timer(this, "preview_refresh_timer", PREVIEW_TYPING_SETTLE_MS);
    connect(preview_refresh_timer_, &QTimer::timeout, this, &MainWindow::refresh_open_preview);

    build_ui();
    build_shortcuts();
    restore_window_state();
    connect_preview_to_form();
    update_button_states();
    update_result_buttons();
}

MainWindow::~MainWindow() {
    poll_timer_->stop();
    check_timer_->stop();
    preview_refresh_timer_->stop();
    // The panels outlive this object by a moment (QWidget deletes its
    // children after we are gone); they must not call back.
    file_panel_->disconnect(this);
    settings_panel_->disconnect(this);
    if (preview_window_) preview_window_->disconnect(this);
}

Dialogs& MainWindow::dialogs() const { return seams_.dialogs ? *seams_.dialogs : native_dialogs(); }

// ---------------------------------------------------------------- layout

// The keyboard's way to every command, as actions of the window (object
// names "<name>_action"): a text entry keeps the keys it uses itself (Delete,
// Ctrl+A), because it claims them before a window shortcut is looked for.
void MainWindow::build_shortcuts() {
    const auto shortcut = [this](const char* name, const QList<QKeySequence>& keys,
                                 QPushButton* button, auto&& run) {
        auto* action = new QAction(this);
        action->setObjectName(QString::fromUtf8(name) + QStringLiteral("_action"));
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, run);
        addAction(action);
        if (button) {
            button->setToolTip(button->text() + QStringLiteral(" (") +
                               keys.front().toString(QKeySequence::NativeText) +
                               QStringLiteral(")"));
        }
    };
    // A command only runs where its button could be pressed.
    const auto when_enabled = [](QPushButton* button, auto&& run) {
        return [button, run] {
            if (button->isEnabled()) run();
        };
    };
    shortcut("add_files", {QKeySequence(Qt::CTRL | Qt::Key_O)}, add_files_button_,
             when_enabled(add_files_button_, [this] { add_files(); }));
    shortcut("add_folder", {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)}, add_folder_button_,
             when_enabled(add_folder_button_, [this] { add_folder(); }));
    shortcut("start",
             {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)},
             start_button_, when_enabled(start_button_, [this] { start_conversion(); }));
    shortcut("cancel", {QKeySequence(Qt::Key_Escape)}, cancel_button_,
             when_enabled(cancel_button_, [this] { cancel_conversion(); }));
    shortcut("delete", {QKeySequence(QKeySequence::Delete)}, delete_button_,
             when_enabled(delete_button_, [this] { delete_selected(); }));
    shortcut("select_all", {QKeySequence(QKeySequence::SelectAll)}, nullptr, [this] {
        if (auto* table = findChild<QTreeWidget*>(QStringLiteral("file_table")))
            if (table->isEnabled()) table->selectAll();
    });
}

void MainWindow::build_ui() {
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

    grid->addWidget(build_toolbar(container), 0, 0, 1, 2);
    build_center(container, grid);
    grid->addWidget(build_action_area(container), 2, 0, 1, 2);
    // Always there, a line high, so that a failed row's reason showing up
    // or going away never moves the list and the form.
    auto* bar = new QStatusBar(this);
    bar->setSizeGripEnabled(false);
    bar->setFixedHeight(bar->fontMetrics().height() + 6);
    setStatusBar(bar);
}

QWidget* MainWindow::build_toolbar(QWidget* parent) {
    auto* toolbar = new QWidget(parent);
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    add_files_button_ = named_button(toolbar, "add_files_button", "파일 추가");
    add_folder_button_ = named_button(toolbar, "add_folder_button", "폴더 추가");
    delete_button_ = named_button(toolbar, "delete_button", "선택 삭제");
    clear_button_ = named_button(toolbar, "clear_button", "전체 삭제");
    connect(add_files_button_, &QPushButton::clicked, this, &MainWindow::add_files);
    connect(add_folder_button_, &QPushButton::clicked, this, &MainWindow::add_folder);
    connect(delete_button_, &QPushButton::clicked, this, &MainWindow::delete_selected);
    connect(clear_button_, &QPushButton::clicked, this, &MainWindow::clear_list);

    row->addWidget(add_files_button_);
    row->addSpacing(8);
    row->addWidget(add_folder_button_);
    row->addSpacing(8);
    row->addWidget(delete_button_);
    row->addSpacing(8);
    row->addWidget(clear_button_);
    row->addSpacing(16);

    include_subfolders_check_ = new QCheckBox(QStringLiteral("하위 폴더 포함"), toolbar);
    include_subfolders_check_->setObjectName(QStringLiteral("include_subfolders_check"));
    include_subfolders_check_->setChecked(settings_.include_subfolders);
    row->addWidget(include_subfolders_check_);

    toolbar_status_label_ = status_line_label(toolbar, "toolbar_status_label", Qt::AlignRight);
    row->addWidget(toolbar_status_label_, 1);

    show_errors_button_ = named_button(toolbar, "show_errors_button", "오류 보기");
    show_errors_button_->setVisible(false);
    connect(show_errors_button_, &QPushButton::clicked, this, &MainWindow::show_add_errors);
    row->addSpacing(6);
    row->addWidget(show_errors_button_);

    row->addSpacing(16);
    auto* theme_label = new QLabel(QStringLiteral("테마"), toolbar);
    row->addWidget(theme_label);
    row->addSpacing(6);
    theme_combo_ = new QComboBox(toolbar);
    theme_combo_->setObjectName(QStringLiteral("theme_combo"));
    for (const auto& member : EnumInfo<Theme>::members)
        theme_combo_->addItem(theme_text(member.member), static_cast<int>(member.member));
    theme_label->setBuddy(theme_combo_);
    row->addWidget(theme_combo_);
    connect(theme_combo_, &QComboBox::currentIndexChanged, this, [this] {
        settings_.window.theme = static_cast<Theme>(theme_combo_->currentData().toInt());
        apply_chosen_theme();
    });
    return toolbar;
}

void MainWindow::build_center(QWidget* parent, QGridLayout* grid) {
    file_panel_ = new FileListPanel(parent);
    connect(file_panel_, &FileListPanel::selection_changed, this, &MainWindow::follow_selection);
    connect(file_panel_, &FileListPanel::paths_dropped, this, &MainWindow::add_dropped);
    connect(file_panel_, &FileListPanel::delete_pressed, this, &MainWindow::delete_selected);

    settings_panel_ = new SettingsPanel(settings_, seams_.dialogs, parent);

    splitter_ = new QSplitter(Qt::Horizontal, parent);
    splitter_->setObjectName(QStringLiteral("center_splitter"));
    splitter_->setChildrenCollapsible(false);
    splitter_->addWidget(file_panel_);
    splitter_->addWidget(settings_panel_);
    // A wider window widens the list first, as the 3:2 shares say.
    splitter_->setStretchFactor(0, 3);
    splitter_->setStretchFactor(1, 2);
    splitter_->setSizes({600, 400});
    grid->addWidget(splitter_, 1, 0, 1, 2);
}

QWidget* MainWindow::build_action_area(QWidget* parent) {
    auto* area = new QWidget(parent);
    auto* column = new QVBoxLayout(area);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(6);
    auto make_button = [area](const char* name, const char* text) {
        QPushButton* button = named_button(area, name, text);
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        return button;
    };
    preview_button_ = make_button("preview_button", "미리보기");
    start_button_ = make_button("start_button", "변환 시작");
    cancel_button_ = make_button("cancel_button", "취소");
    exit_button_ = make_button("exit_button", "종료");
    for (QPushButton* button : {preview_button_, start_button_, cancel_button_, exit_button_}) {
        buttons->addWidget(button, 1);  // equal shares of the width
    }
    preview_button_->setEnabled(false);
    start_button_->setEnabled(false);
    cancel_button_->setEnabled(false);
    connect(preview_button_, &QPushButton::clicked, this, &MainWindow::show_preview);
    connect(start_button_, &QPushButton::clicked, this, &MainWindow::start_conversion);
    connect(cancel_button_, &QPushButton::clicked, this, &MainWindow::cancel_conversion);
    connect(exit_button_, &QPushButton::clicked, this, &MainWindow::request_close);
    column->addLayout(buttons);

    column->addSpacing(6);
    progress_bar_ = new QProgressBar(area);
    progress_bar_->setObjectName(QStringLiteral("progress_bar"));
    progress_bar_->setRange(0, 100);
    progress_bar_->setValue(0);
    // The percentage, and while a batch runs the time left, on the bar.
    progress_bar_->setTextVisible(true);
    progress_bar_->setAlignment(Qt::AlignCenter);
    progress_bar_->setFormat(QStringLiteral("%p%"));
    column->addWidget(progress_bar_);

    column->addSpacing(4);
    status_label_ = status_line_label(area, "status_label", Qt::AlignLeft);
    set_text(status_label_, "준비");
    column->addWidget(status_label_);

    // The counts line, what the batch saved beside it, and the two buttons
    // that open its results.
    auto* counts_row = new QHBoxLayout();
    counts_row->setSpacing(6);
    counts_label_ = status_line_label(area, "counts_label", Qt::AlignLeft);
    counts_label_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    set_text(counts_label_, counts_text(0, 0, 0, 0));
    counts_row->addWidget(counts_label_);
    counts_row->addSpacing(12);
    savings_label_ = status_line_label(area, "savings_label", Qt::AlignLeft);
    counts_row->addWidget(savings_label_, 1);
    open_output_button_ = named_button(area, "open_output_button", "출력 폴더 열기");
    open_log_button_ = named_button(area, "open_log_button", "로그 보기");
    connect(open_output_button_, &QPushButton::clicked, this, &MainWindow::open_output_folder);
    connect(open_log_button_, &QPushButton::clicked, this, &MainWindow::open_log);
    counts_row->addWidget(open_output_button_);
    counts_row->addWidget(open_log_button_);
    column->addLayout(counts_row);
    return area;
}

// ---------------------------------------------------------------- list commands

void MainWindow::add_files() {
    if (running_ || closed_ || is_checking()) return;
    const auto paths =
        dialogs().open_files(this, QStringLiteral("파일 추가"), qtext(image_file_filter()));
    if (paths.empty()) return;
    begin_add(paths);
}

void MainWindow::add_folder() {
    if (running_ || closed_ || is_checking()) return;
    const auto folder = dialogs().choose_folder(this, {});
    if (!folder) return;
    begin_add(FileListModel::scan_folder(*folder, include_subfolders_check_->isChecked(),
                                         output_folder_for_scan()));
}

void MainWindow::add_dropped(const PathList& paths) {
    // The list cannot change while a batch works through it or a check runs.
    if (running_ || closed_ || is_checking() || paths.empty()) return;
    PathList files;
    PathList folders;
    for (const auto& path : paths) {
        if (is_folder(path)) {
            folders.push_back(path);
        } else {
            files.push_back(path);  // the model sorts out what it cannot take
        }
    }
    // The files first, then each folder's contents: one add, one report.
    PathList offered = files;
    const auto output_folder = output_folder_for_scan();
    for (const auto& folder : folders) {
        const auto scanned = FileListModel::scan_folder(
            folder, include_subfolders_check_->isChecked(), output_folder);
        offered.insert(offered.end(), scanned.begin(), scanned.end());
    }
    begin_add(offered);
}

void MainWindow::begin_add(const PathList& paths) {
    last_rejected_.clear();
    show_errors_button_->setVisible(false);
    pending_add_ = file_panel_->plan_add(paths);
    const int jobs = std::max(1u, std::thread::hardware_concurrency());
    check_ = std::make_unique<FileCheckTask>(pending_add_.candidates, static_cast<int>(jobs),
                                             seams_.check_file ? seams_.check_file : check_file);
    set_list_commands_enabled(false);
    update_button_states();
    // The rows come with a later poll, even when there was nothing to decode.
    set_text(toolbar_status_label_, "파일 확인 중… 0/" + std::to_string(check_->total()));
    check_timer_->start();
}

void MainWindow::poll_check() {
    if (!check_) return;
    if (!check_->finished()) {
        set_text(toolbar_status_label_, "파일 확인 중… " + std::to_string(check_->done()) + "/" +
                                            std::to_string(check_->total()));
        check_timer_->start();
        return;
    }
    const std::vector<CheckedFile> checked = check_->take_results();
    check_.reset();
    const AddResult result = file_panel_->finish_add(pending_add_, checked);
    pending_add_ = {};
    set_list_commands_enabled(!running_);
    report_add_result(result);
    update_button_states();
    update_counts();
}

void MainWindow::set_list_commands_enabled(bool enabled) {
    for (QWidget* widget : std::initializer_list<QWidget*>{add_files_button_, add_folder_button_,
                                                           delete_button_, clear_button_}) {
        widget->setEnabled(enabled);
    }
}

void MainWindow::cancel_check() {
    check_timer_->stop();
    check_.reset();  // cancels and waits for the files being read
    pending_add_ = {};
}

void MainWindow::delete_selected() {
    // The Delete key reaches here as well as the button: the same guards.
    if (running_ || closed_ || is_checking() || file_panel_->selected_paths().empty()) return;
    const int removed = file_panel_->delete_selected();
    set_text(toolbar_status_label_, "선택 항목 " + std::to_string(removed) + "개 삭제");
    show_errors_button_->setVisible(false);
    update_button_states();
    update_counts();
}

void MainWindow::clear_list() {
    if (running_ || closed_ || is_checking()) return;
    // A long list is work to gather again: ask before it goes.
    const int count = file_panel_->count();
    if (count > CLEAR_ALL_CONFIRM_ABOVE &&
        !dialogs().ask_yes_no(
            this, QStringLiteral("전체 삭제"),
            qtext("목록의 파일 " + std::to_string(count) + "개를 모두 삭제할까요?"))) {
        return;
    }
    file_panel_->clear();
    set_text(toolbar_status_label_, "목록을 전체 삭제했습니다.");
    show_errors_button_->setVisible(false);
    update_button_states();
    update_counts();
}

std::optional<std::filesystem::path> MainWindow::output_folder_for_scan() const {
    // The folder loaded at start-up, not the form's current choice.
    return custom_output_folder(settings_.output());
}

void MainWindow::report_add_result(const AddResult& result) {
    set_text(toolbar_status_label_, add_result_text(result));
    last_rejected_ = result.rejected;
    show_errors_button_->setVisible(result.errors > 0);
}

void MainWindow::show_add_errors() {
    if (last_rejected_.empty()) return;
    std::vector<FileProblem> problems;
    problems.reserve(last_rejected_.size());
    for (const RejectedFile& file : last_rejected_)
        problems.push_back({qtext(path_text(file.path)), qtext(rejection_reason_text(file))});
    dialogs().show_file_problems(
        this, QStringLiteral("추가하지 못한 파일"),
        qtext("파일 " + std::to_string(last_rejected_.size()) + "개를 목록에 추가하지 못했습니다."),
        problems);
}

void MainWindow::update_button_states() {
    const ButtonStates states = compute_button_states(file_panel_->count());
    const bool selected = !file_panel_->selected_paths().empty();
    preview_button_->setEnabled(states.preview && selected && !running_);
    start_button_->setEnabled(states.start && !running_ && !is_checking());
    cancel_button_->setEnabled(running_);
    exit_button_->setEnabled(states.exit);
}

void MainWindow::update_counts() {
    set_text(counts_label_, counts_text(0, 0, 0, file_panel_->count()));
    savings_label_->clear();  // it spoke of the counts that are gone now
}

// ---------------------------------------------------------------- conversion run

void MainWindow::start_conversion() {
    if (!file_panel_->has_files() || running_ || closed_ || is_checking()) return;

    ConversionSettings conversion;
    OutputSettings output;
    try {
        conversion = settings_panel_->get_conversion_settings();
        output = settings_panel_->get_output_settings();
    } catch (const InvalidValueError& error) {
        dialogs().show_error(this, QStringLiteral("설정 오류"), qtext(std::string(error.what())));
        return;
    }

    // Rows converted by an earlier batch of this list are skipped when the
    // user says so: pressing 변환 시작 again must not pile up copies.
    std::vector<int> rows;
    const std::vector<FileEntry> entries = file_panel_->entries();
    const std::string done = status_value(ProcessingStatus::Done);
    const auto converted = std::count_if(entries.begin(), entries.end(),
                                         [&](const FileEntry& e) { return e.status == done; });
    bool skip_converted = false;
    if (converted > 0) {
        const auto choice = dialogs().ask_choice(
            this, QStringLiteral("변환 시작"),
            qtext("이미 변환한 파일 " + std::to_string(converted) + "개는 건너뛸까요?"),
            {QStringLiteral("건너뛰기"), QStringLiteral("다시 변환")}, 0);
        if (!choice) return;
        skip_converted = *choice == 0;
    }
    PathList paths;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (skip_converted && entries[i].status == done) continue;
        rows.push_back(static_cast<int>(i));
        paths.push_back(entries[i].path);
    }
    if (rows.empty()) {
        set_text(status_label_, "변환할 파일이 없습니다: 모두 이미 변환했습니다.");
        return;
    }
    file_panel_->reset_rows_at(rows, status_value(ProcessingStatus::Waiting));
    statusBar()->clearMessage();
    auto queue = std::make_shared<EventQueue>();
    auto read_from = seams_.batch_events ? seams_.batch_events() : nullptr;
    worker_events_ = read_from ? std::move(read_from) : queue;
    try {
        BatchOptions batch;
        batch.conversion = conversion;
        batch.output = output;
        batch.skip_larger = settings_panel_->skip_larger();
        batch.background_priority = true;
        batch.log_directory = seams_.log_directory;
        worker_ =
            std::make_unique<BatchWorker>(std::move(paths), std::move(batch), std::move(queue));
    } catch (const IoError& error) {
        // Without its log the batch cannot run; say so and stay idle.
        worker_.reset();
        dialogs().show_error(
            this, QStringLiteral("변환 오류"),
            QStringLiteral("변환을 시작하지 못했습니다.\n") + qtext(std::string(error.what())));
        return;
    }
    if (seams_.before_worker_start) seams_.before_worker_start(*worker_);
    try {
        worker_->start();
    } catch (const std::exception& error) {
        // No thread could be made: nothing runs, so the window stays idle.
        worker_.reset();
        dialogs().show_error(
            this, QStringLiteral("변환 오류"),
            QStringLiteral("변환을 시작하지 못했습니다.\n") + qtext(std::string(error.what())));
        return;
    }
    batch_rows_ = std::move(rows);
    // A close that was confirmed during an earlier batch is settled by now.
    closing_after_worker_ = false;
    batch_output_ = output;
    savings_label_->clear();
    set_running(true);
    schedule_poll();
}

void MainWindow::set_running(bool running) {
    running_ = running;
    for (QWidget* widget :
         std::initializer_list<QWidget*>{add_files_button_, add_folder_button_, delete_button_,
                                         clear_button_, include_subfolders_check_}) {
        widget->setEnabled(!running);
    }
    settings_panel_->set_locked(running);
    file_panel_->set_locked(running);
    update_button_states();
    update_result_buttons();
    // The time left speaks only of a batch under way.
    progress_bar_->setFormat(QStringLiteral("%p%"));
    if (running) {
        progress_bar_->setValue(0);
        set_text(status_label_, "변환 시작");
    }
}

void MainWindow::schedule_poll() {
    if (poll_timer_->isActive()) return;
    poll_timer_->start();
}

bool MainWindow::drain_events() {
    bool finished = false;
    if (!worker_events_) return false;
    while (auto event = worker_events_->try_get()) {
        if (apply_worker_event(*event)) finished = true;
    }
    return finished;
}

void MainWindow::poll_worker_events() {
    poll_timer_->stop();  // this call is the pending poll
    if (!running_) {
        if (closing_after_worker_) finish_close();
        return;
    }
    const bool finished = drain_events();
    const bool ended = worker_ && worker_->was_started() && !worker_->is_alive();
    if (finished || ended) {
        // The thread may have put its last events after the drain above and
        // then ended; take them too, so the summary is never lost.
        if (ended) drain_events();
        set_running(false);
        if (closing_after_worker_) finish_close();
        return;
    }
    schedule_poll();
}

bool MainWindow::apply_worker_event(const WorkerEvent& event) {
    progress_bar_->setValue(static_cast<int>(std::lround(event.percent)));
    set_text(counts_label_, counts_text(event.success, event.failure, event.skipped, event.total));
    // A file's events carry its place among the files the batch was given,
    // whose rows the table keeps while the batch runs.
    const int row = event.index >= 1 && event.index <= static_cast<int>(batch_rows_.size())
                        ? batch_rows_[static_cast<std::size_t>(event.index - 1)]
                        : -1;
    switch (event.kind) {
        case WorkerEventType::Progress:
            file_panel_->set_status_at(row, status_value(ProcessingStatus::Processing));
            if (event.path)
                set_text(status_label_, std::to_string(event.index) + "/" +
                                            std::to_string(event.total) + " | " +
                                            file_name_text(*event.path));
            break;
        case WorkerEventType::Success:
            file_panel_->set_status_at(row, status_value(ProcessingStatus::Done));
            if (event.result) {
                const ConversionResult& result = *event.result;
                file_panel_->set_output_at(
                    row, result.output_size,
                    result.reduction_rate
                        ? result.reduction_rate
                        : reduction_rate(result.original_size, result.output_size),
                    output_note(result));
                batch_original_bytes_ += result.original_size;
                batch_output_bytes_ += result.output_size;
                if (!first_output_folder_ && result.output_path)
                    first_output_folder_ = result.output_path->parent_path();
            }
            break;
        case WorkerEventType::Error:
            file_panel_->set_status_at(row, status_value(ProcessingStatus::Failed));
            if (event.result) file_panel_->set_error_at(row, failure_text(*event.result));
            break;
        case WorkerEventType::Skipped:
            file_panel_->set_status_at(row, status_value(ProcessingStatus::Skipped));
            if (event.result) file_panel_->set_error_at(row, failure_text(*event.result));
            break;
        case WorkerEventType::Cancelled:
            set_text(status_label_, "취소됨");
            break;
        case WorkerEventType::Finished: {
            // A cancelled batch says so, with what it did and what it left.
            const int left = event.total - event.success - event.failure - event.skipped;
            std::string summary = std::string(event.cancelled ? "취소됨" : "완료") + ": 성공 " +
                                  std::to_string(event.success) + ", 실패 " +
                                  std::to_string(event.failure) + ", 건너뜀 " +
                                  std::to_string(event.skipped);
            if (event.cancelled) summary += ", 남음 " + std::to_string(left);
            set_text(status_label_, summary + ", " + fixed_text(event.elapsed, 1) + "초");
            set_text(savings_label_, event.success > 0
                                         ? savings_text(batch_original_bytes_, batch_output_bytes_)
                                         : std::string());
            progress_bar_->setFormat(QStringLiteral("%p%"));
            return true;
        }
        case WorkerEventType::Start:
            // A batch's results start here: its time, totals and first output.
            batch_started_at_ = now();
            batch_original_bytes_ = 0;
            batch_output_bytes_ = 0;
            first_output_folder_.reset();
            savings_label_->clear();
            break;
    }
    update_progress_text(event);
    return false;
}

double MainWindow::now() const {
    if (seams_.batch_clock) return seams_.batch_clock();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void MainWindow::update_progress_text(const WorkerEvent& event) {
    const int done = event.success + event.failure + event.skipped;
    const auto left = estimate_remaining_seconds(now() - batch_started_at_, done, event.total);
    progress_bar_->setFormat(left ? QStringLiteral("%p% · ") + qtext(remaining_time_text(*left))
                                  : QStringLiteral("%p%"));
}

std::optional<std::filesystem::path> MainWindow::output_folder_to_open() const {
    if (!batch_output_) return std::nullopt;
    // A custom folder holds the whole batch, subfolders and all.
    if (const auto custom = custom_output_folder(*batch_output_)) return resolve_path(*custom);
    return first_output_folder_;
}

std::optional<std::filesystem::path> MainWindow::log_file_to_open() const {
    if (!batch_output_) return std::nullopt;  // no batch has written it yet
    const std::filesystem::path folder = (seams_.log_directory && !seams_.log_directory->empty())
                                             ? *seams_.log_directory
                                             : default_log_directory();
    return resolve_path(folder / LOG_FILE_NAME);
}

void MainWindow::update_result_buttons() {
    const auto folder = output_folder_to_open();
    const auto log = log_file_to_open();
    open_output_button_->setEnabled(!running_ && folder && is_folder(*folder));
    open_log_button_->setEnabled(!running_ && log && is_file(*log));
}

void MainWindow::open_with_desktop(const std::optional<std::filesystem::path>& target, bool exists,
                                   const std::string& missing_text,
                                   const std::string& failed_text) {
    if (running_ || !target) return;
    if (!exists) {
        dialogs().show_error(this, QStringLiteral("열기 오류"),
                             qtext(missing_text + "\n" + path_text(*target)));
    } else if (!dialogs().open_with_desktop(*target)) {
        dialogs().show_error(this, QStringLiteral("열기 오류"),
                             qtext(failed_text + "\n" + path_text(*target)));
    }
    update_result_buttons();
}

void MainWindow::open_output_folder() {
    const auto folder = output_folder_to_open();
    open_with_desktop(folder, folder && is_folder(*folder), "출력 폴더가 없습니다.",
                      "출력 폴더를 열 수 없습니다.");
}

void MainWindow::open_log() {
    const auto log = log_file_to_open();
    open_with_desktop(log, log && is_file(*log), "로그 파일이 없습니다.",
                      "로그 파일을 열 수 없습니다.");
}

bool MainWindow::worker_alive() const { return worker_ && worker_->is_alive(); }

void MainWindow::cancel_conversion() {
    if (!worker_alive()) return;
    worker_->cancel();
    cancel_button_->setEnabled(false);
    set_text(status_label_, "취소 요청 중: 현재 파일 완료 후 중단합니다.");
}

void MainWindow::request_close() {
    if (closed_) return;
    // The running state, not the thread, decides: it lasts until the window
    // has taken the batch's last events.
    if (running_) {
        if (!dialogs().ask_yes_no(this, QStringLiteral("종료 확인"),
                                  QStringLiteral("정말 종료하시겠습니까?"))) {
            return;
        }
        // The question runs its own event loop, and the poll goes on inside
        // it: the batch may have ended while it was open.
        if (!running_) {
            finish_close();
            return;
        }
        closing_after_worker_ = true;
        worker_->cancel();
        set_text(status_label_, "종료 준비 중: 현재 파일 완료를 기다립니다.");
        cancel_button_->setEnabled(false);
        schedule_poll();
        return;
    }
    finish_close();
}

void MainWindow::finish_close() {
    if (closed_) return;
    settings_.include_subfolders = include_subfolders_check_->isChecked();
    save_window_state();
    // An invalid typed value (or the custom folder mode without a folder)
    // must not cost the user the rest of the form: save what is valid and
    // keep the last saved value for the rest.
    settings_panel_->apply_valid_to_settings(settings_);
    try {
        save_settings(settings_, seams_.settings_path);
    } catch (const std::exception& error) {
        // IoError for an unwritable file; any other failure is a failed save too.
        dialogs().show_error(this, QStringLiteral("저장 오류"), qtext(std::string(error.what())));
    }
    if (preview_window_) preview_window_->close();
    cancel_check();  // a check under way simply ends; its files are not added
    preview_refresh_timer_->stop();
    poll_timer_->stop();
    closed_ = true;
    if (!in_close_event_) close();  // deletes the window (WA_DeleteOnClose)
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (closed_) {
        event->accept();
        return;
    }
    // The title bar's close button goes through the same path as "종료".
    in_close_event_ = true;
    request_close();
    in_close_event_ = false;
    if (closed_) {
        event->accept();
    } else {
        event->ignore();
    }
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ThemeChange && settings_.window.theme == Theme::System)
        apply_chosen_theme();
}

// ---------------------------------------------------------------- window state

void MainWindow::restore_window_state() {
    const WindowState& state = settings_.window;
    // Qt checks a saved geometry against today's screens: a place on a
    // monitor that is gone comes back onto one that is there, and bytes that
    // are not a geometry at all leave the first start's size.
    if (!state.geometry.empty())
        restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(state.geometry)));
    if (!state.split.empty())
        splitter_->restoreState(QByteArray::fromBase64(QByteArray::fromStdString(state.split)));
    {
        const QSignalBlocker quiet(theme_combo_);
        theme_combo_->setCurrentIndex(theme_combo_->findData(static_cast<int>(state.theme)));
    }
    apply_chosen_theme();
}

void MainWindow::save_window_state() {
    settings_.window.geometry = saveGeometry().toBase64().toStdString();
    settings_.window.split = splitter_->saveState().toBase64().toStdString();
}

void MainWindow::apply_chosen_theme() {
    const bool dark =
        seams_.desktop_prefers_dark ? seams_.desktop_prefers_dark() : desktop_prefers_dark();
    apply_theme(settings_.window.theme, dark);
}

// ---------------------------------------------------------------- preview

bool MainWindow::preview_exists() const {
    // A window the user has closed is on its way out: it counts as gone.
    return preview_window_ && !preview_window_->isHidden();
}

void MainWindow::open_preview_window() {
    if (preview_exists()) return;
    preview_window_ = new PreviewPanel(this, seams_.preview);
    preview_window_->set_skip_larger(settings_panel_->skip_larger());
    // The preview is computed in the background; the status line tells how
    // it ended once it has.
    connect(preview_window_, &PreviewPanel::finished, this, [this](const QString& error) {
        if (closed_) return;
        if (error.isEmpty()) {
            set_text(status_label_, "미리보기: " + file_name_text(previewed_path_));
        } else {
            set_text(status_label_, "미리보기 실패: " + error.toStdString());
        }
    });
    // Opened by a selection, it must not take the keyboard from the file
    // table; the Preview button raises and activates it itself.
    preview_window_->setAttribute(Qt::WA_ShowWithoutActivating);
    preview_window_->show();
}

void MainWindow::show_selected_error() {
    const auto rows = file_panel_->selected_rows();
    if (rows.size() == 1) {
        const auto entries = file_panel_->entries();
        if (rows[0] < static_cast<int>(entries.size())) {
            const FileEntry& entry = entries[static_cast<std::size_t>(rows[0])];
            if (!entry.error_message.empty()) {
                // The sentence alone: the detail stays in the row's tooltip.
                const std::string first_line =
                    entry.error_message.substr(0, entry.error_message.find('\n'));
                statusBar()->showMessage(qtext(entry.name + ": " + first_line));
                return;
            }
        }
    }
    statusBar()->clearMessage();
}

void MainWindow::follow_selection() {
    show_selected_error();
    const auto selected = file_panel_->selected_paths();
    const bool can_preview = !selected.empty() && !running_;
    preview_button_->setEnabled(can_preview);
    if (!can_preview || closed_) return;
    open_preview_window();
    refresh_preview(selected.front());
}

void MainWindow::show_preview() {
    const auto selected = file_panel_->selected_paths();
    if (selected.empty() || running_ || closed_) return;
    try {
        (void)settings_panel_->get_conversion_settings();
    } catch (const InvalidValueError& error) {
        dialogs().show_error(this, QStringLiteral("설정 오류"), qtext(std::string(error.what())));
        return;
    }
    open_preview_window();
    refresh_preview(selected.front());
    preview_window_->raise();
    preview_window_->activateWindow();
}

void MainWindow::connect_preview_to_form() {
    connect(settings_panel_, &SettingsPanel::conversion_changed, this,
            &MainWindow::refresh_open_preview);
    connect(settings_panel_, &SettingsPanel::conversion_typed, this,
            &MainWindow::schedule_preview_refresh);
    connect(settings_panel_, &SettingsPanel::skip_larger_changed, this, [this](bool skip) {
        if (preview_window_) preview_window_->set_skip_larger(skip);
    });
}

void MainWindow::refresh_open_preview() {
    if (!preview_exists()) return;
    const auto selected = file_panel_->selected_paths();
    if (selected.empty()) return;
    refresh_preview(selected.front());
}

void MainWindow::schedule_preview_refresh() {
    if (!preview_exists()) return;
    preview_refresh_timer_->start();  // restarts: the last keystroke counts
}

void MainWindow::refresh_preview(const std::filesystem::path& path) {
    // Whatever refreshes now also covers a typing refresh still waiting.
    preview_refresh_timer_->stop();
    if (!preview_window_) return;
    try {
        // Read first: an invalid form value leaves the shown preview alone.
        const ConversionSettings conversion = settings_panel_->get_conversion_settings();
        previewed_path_ = path;
        preview_window_->request_preview(path, conversion);
    } catch (const std::exception& error) {
        // An invalid form value: the status line tells, the window keeps what
        // it shows, and a preview still on its way for the earlier form is
        // not shown over this message. (The preview's own failures arrive
        // through finished().)
        preview_window_->abandon();
        set_text(status_label_, "미리보기 실패: " + std::string(error.what()));
    }
}

}  // namespace tarnwick
