// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: start-up state, the list commands and their reports, drops
// from the file manager, a batch from start to summary, cancelling, closing
// (also during a batch) with the settings saved, and the preview handlers.
// The tests find the window's widgets by their object names, act on them as
// a user does, and bring their own dialogs, folders and hooks through
// MainWindow::Seams.
#include "ui/main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/paths.h"
#include "core/settings/settings_file.h"
#include "support/gate.h"
#include "support/qt_environment.h"
#include "support/scripted_dialogs.h"
#include "support/test_support.h"
#include "support/widget_helpers.h"
#include "ui/file_list_panel.h"
#include "ui/preview_panel.h"
#include "ui/settings_model.h"
#include "ui/settings_panel.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::find_widget;
using test::pick;
using test::TempDir;
using test::type_into;
using test::wait_until;
using test::write_file;
using test::write_image;
using Kind = ScriptedDialogs::Kind;

constexpr int kName = FileListPanel::column(FileColumn::Name);
constexpr int kFolder = FileListPanel::column(FileColumn::Folder);
constexpr int kStatus = FileListPanel::column(FileColumn::Status);
constexpr int kOutput = FileListPanel::column(FileColumn::OutputSize);
constexpr int kReduction = FileListPanel::column(FileColumn::Reduction);

using test::Gate;

QString q(const char* text) { return QString::fromUtf8(text); }

class MainWindowTest : public ::testing::Test {
  protected:
    void SetUp() override { open_window(default_settings()); }

    void TearDown() override {
        if (end_scripted_) end_scripted_batch();
        if (gate_) gate_->release();
        if (window) wait_until_idle();
        delete window.data();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        set_preview_stage_hook(nullptr);
    }

    // The test's seams: its dialogs, its folders, and hooks that the test
    // can set while the window lives.
    MainWindow::Seams seams() {
        MainWindow::Seams seams;
        seams.dialogs = &dialogs;
        seams.settings_path = settings_path();
        seams.log_directory = dir / "logs";
        seams.before_worker_start = [this](BatchWorker& worker) {
            worker_queues.push_back(worker.events());
            if (on_worker_start) on_worker_start(worker);
        };
        seams.batch_events = [this] { return scripted_events; };
        seams.preview.stage_hook = [this](std::uint64_t id, PreviewWorker::Stage stage) {
            std::function<void(std::uint64_t, PreviewWorker::Stage)> hook;
            {
                std::lock_guard lock(preview_hook_mutex_);
                hook = preview_stage_hook_;
            }
            if (hook) hook(id, stage);
        };
        return seams;
    }

    // A new window in place of the one open (which goes without saving).
    void open_window(const AppSettings& settings) { open_window(settings, seams()); }
    void open_window(const AppSettings& settings, MainWindow::Seams with) {
        if (window) {
            wait_until_idle();
            delete window.data();
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        window = new MainWindow(settings, std::move(with));
    }

    fs::path settings_path() const { return dir / "appdata" / "settings.json"; }

    std::vector<fs::path> images(std::initializer_list<const char*> names) {
        std::vector<fs::path> paths;
        for (const std::string name : names) {
            paths.push_back(dir / "photos" / name);
            const char* format = name.ends_with(".png")    ? "PNG"
                                 : name.ends_with(".webp") ? "WEBP"
                                                           : "JPEG";
            write_image(paths.back(), format, 64, 48);
        }
        return paths;
    }

    // ---- the window's widgets, by name
    template <class W>
    W* widget(const char* name) const {
        return find_widget<W>(window.data(), name);
    }
    QPushButton* button(const char* name) const { return widget<QPushButton>(name); }
    QLabel* label(const char* name) const { return widget<QLabel>(name); }
    QComboBox* combo(const char* name) const { return widget<QComboBox>(name); }
    QLineEdit* entry(const char* name) const { return widget<QLineEdit>(name); }
    QCheckBox* check(const char* name) const { return widget<QCheckBox>(name); }
    QCheckBox* include_check() const { return check("include_subfolders_check"); }
    QProgressBar* progress_bar() const { return widget<QProgressBar>("progress_bar"); }
    QTreeView* table() const { return widget<QTreeView>("file_table"); }
    FileListPanel* files() const { return widget<FileListPanel>("file_list"); }
    SettingsPanel* form() const { return widget<SettingsPanel>("settings_form"); }
    bool timer_active(const char* name) const { return widget<QTimer>(name)->isActive(); }
    bool poll_pending() const { return timer_active("worker_poll_timer"); }
    bool preview_refresh_pending() const { return timer_active("preview_refresh_timer"); }
    std::string text_of(const char* label_name) const {
        return label(label_name)->text().toStdString();
    }
    std::string toolbar_status() const { return text_of("toolbar_status_label"); }
    std::string counts() const { return text_of("counts_label"); }
    std::string savings() const { return text_of("savings_label"); }
    void set_label(const char* label_name, const char* text) {
        label(label_name)->setText(q(text));
    }
    // The open preview window; null when there is none (or only one going away).
    PreviewPanel* preview_window() const {
        const auto found = window->findChildren<PreviewPanel*>("preview_window");
        for (PreviewPanel* panel : found)
            if (!panel->isHidden()) return panel;
        return nullptr;
    }
    static QString figures_of(const PreviewPanel* panel) {
        return find_widget<QLabel>(panel, "preview_figures")->text();
    }

    void add_via_dialog(const std::vector<fs::path>& paths) {
        dialogs.file_answers.push_back(paths);
        button("add_files_button")->click();
        EXPECT_TRUE(wait_for_check());
    }
    bool wait_for_check() {
        return wait_until([this] { return !window->is_checking(); });
    }
    // The custom output folder, as the user picks it with "찾아보기".
    void choose_output_folder(const fs::path& folder) {
        pick(combo("output_folder_mode_combo"), "사용자 지정 출력 폴더");
        dialogs.folder_answers.push_back(folder);
        button("browse_button")->click();
    }

    // Lets the timer-driven polls run until the batch is over; a window that
    // stops polling during a batch ends the wait.
    bool wait_until_idle() {
        wait_until([this] { return !window || !window->is_running() || !poll_pending(); });
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !window || !window->is_running();
    }

    // Starts a batch whose worker stops before converting file `index`.
    std::shared_ptr<Gate> start_held_at(
        int index, BatchWorker::FileStage stage = BatchWorker::FileStage::BeforeConvert) {
        gate_ = std::make_shared<Gate>();
        on_worker_start = [gate = gate_, index, stage](BatchWorker& worker) {
            worker.set_file_hook([gate, index, stage](BatchWorker::FileStage at, int i) {
                if (at == stage && i == index) gate->arrive_and_wait();
            });
        };
        button("start_button")->click();
        EXPECT_TRUE(gate_->wait_until_reached());
        return gate_;
    }

    // ---- batches whose events the test writes
    // The window reads only the test's events; the real worker waits before
    // its first file meanwhile, and is cancelled and let go by end_scripted_batch.
    void start_scripted_batch() {
        scripted_events = std::make_shared<EventQueue>();
        gate_ = std::make_shared<Gate>();
        auto cancel = std::make_shared<std::shared_ptr<CancelFlag>>();
        auto own_queue = std::make_shared<std::shared_ptr<EventQueue>>();
        on_worker_start = [cancel, own_queue, gate = gate_](BatchWorker& worker) {
            *cancel = worker.cancel_event();
            *own_queue = worker.events();
            worker.set_file_hook([gate](BatchWorker::FileStage at, int i) {
                if (at == BatchWorker::FileStage::BeforeConvert && i == 1) gate->arrive_and_wait();
            });
        };
        // Rows an earlier scripted batch left converted are converted again.
        dialogs.choice_answers = {1};
        button("start_button")->click();
        dialogs.choice_answers.clear();
        ASSERT_TRUE(window->is_running());
        ASSERT_TRUE(gate_->wait_until_reached());
        end_scripted_ = [this, cancel, own_queue] {
            (*cancel)->set();
            gate_->release();
            // Its Finished is the real worker's last word.
            wait_until([&] {
                while (auto event = (*own_queue)->try_get())
                    if (event->kind == WorkerEventType::Finished) return true;
                return false;
            });
        };
    }
    // Puts `event` where the window reads and waits until it has been taken.
    void feed(const WorkerEvent& event) {
        scripted_events->put(event);
        EXPECT_TRUE(wait_until([this] { return scripted_events->empty(); }));
    }
    void end_scripted_batch() {
        if (end_scripted_) end_scripted_();
        end_scripted_ = nullptr;
        on_worker_start = nullptr;
        scripted_events = nullptr;
    }

    QString cell(int row, int column) const { return test::cell_text(table(), row, column); }
    QString tooltip(int row, int column) const { return test::cell_tooltip(table(), row, column); }
    std::vector<std::string> column_texts(int column) const {
        std::vector<std::string> result;
        for (int row = 0; row < test::row_count(table()); ++row)
            result.push_back(cell(row, column).toStdString());
        return result;
    }
    QString status_bar() const { return window->statusBar()->currentMessage(); }
    // A right-click on `row`; the menu it opened, or null.
    QMenu* right_click(int row) {
        const QRect cell_rect = table()->visualRect(table()->model()->index(row, kName));
        QContextMenuEvent event(QContextMenuEvent::Mouse, cell_rect.center(),
                                table()->viewport()->mapToGlobal(cell_rect.center()));
        QApplication::sendEvent(table()->viewport(), &event);
        auto* menu = widget<QMenu>("file_context_menu");
        return menu->isVisible() ? menu : nullptr;
    }
    QAction* menu_action(const char* name) const { return widget<QAction>(name); }
    // A click on a column's heading, as the user sorts.
    void sort_by_heading(int column, Qt::SortOrder order) {
        table()->header()->setSortIndicator(column, order);
    }
    void press_delete() {
        QKeyEvent event(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        QApplication::sendEvent(table(), &event);
    }

    std::vector<std::string> statuses() const { return column_texts(kStatus); }
    // The preview is computed in the background: what it shows and what the
    // status line says about it are read once it has arrived.
    std::string status_line() const {
        settle_preview();
        return text_of("status_label");
    }
    void settle_preview() const {
        if (window && preview_window()) {
            EXPECT_TRUE(wait_until([this] { return !preview_window()->is_computing(); }));
        }
    }
    PreviewPanel* preview() const {
        settle_preview();
        return preview_window();
    }
    // A typing refresh waiting for the keys to pause runs once they have.
    void wait_for_typing_refresh() {
        EXPECT_TRUE(wait_until([this] { return !preview_refresh_pending(); }));
    }
    void select_rows(std::initializer_list<int> rows) {
        for (int row : rows) test::select_row(table(), row);
        settle_preview();
    }
    // 미리보기, as the user presses it, and its preview arrived.
    void open_preview() {
        ASSERT_TRUE(button("preview_button")->isEnabled());
        button("preview_button")->click();
        settle_preview();
    }
    // A key pressed in the file table, delivered as Qt does: the table may
    // claim it first (ShortcutOverride); one it leaves goes to a window
    // action of that key when there is one, else to the table. Returns
    // whether the table claimed it.
    bool press_in_table(int key) {
        QKeyEvent claim(QEvent::ShortcutOverride, key, Qt::NoModifier);
        claim.ignore();
        QApplication::sendEvent(table(), &claim);
        if (!claim.isAccepted()) {
            for (QAction* action : window->actions()) {
                if (action->isEnabled() && action->shortcuts().contains(QKeySequence(key))) {
                    action->trigger();
                    return false;
                }
            }
        }
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(table(), &event);
        return claim.isAccepted();
    }
    // A double-click on a row, as the mouse gives it.
    void double_click_row(int row) {
        // Rows have their places on the screen only in a window that is shown.
        if (!window->isVisible()) {
            window->show();
            QApplication::processEvents();
        }
        const QModelIndex index = table()->model()->index(row, 0);
        table()->scrollTo(index);
        QWidget* surface = table()->viewport();
        const QPoint at = table()->visualRect(index).center();
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                        QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
            const bool down = type != QEvent::MouseButtonRelease;
            QMouseEvent event(type, at, surface->mapToGlobal(at), Qt::LeftButton,
                              down ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(surface, &event);
        }
    }
    void set_preview_stage_hook(std::function<void(std::uint64_t, PreviewWorker::Stage)> hook) {
        std::lock_guard lock(preview_hook_mutex_);
        preview_stage_hook_ = std::move(hook);
    }

    struct Buttons {
        bool preview, start, cancel, exit;
        friend bool operator==(const Buttons&, const Buttons&) = default;
    };
    Buttons buttons() const {
        return {button("preview_button")->isEnabled(), button("start_button")->isEnabled(),
                button("cancel_button")->isEnabled(), button("exit_button")->isEnabled()};
    }

    TempDir dir;
    ScriptedDialogs dialogs;
    QPointer<MainWindow> window;
    // Called with each new worker before it starts, after its queue was noted.
    std::function<void(BatchWorker&)> on_worker_start;
    std::vector<std::shared_ptr<EventQueue>> worker_queues;
    // Where the window reads a batch's events when set.
    std::shared_ptr<EventQueue> scripted_events;
    std::shared_ptr<Gate> gate_;

  private:
    std::function<void()> end_scripted_;
    std::mutex preview_hook_mutex_;
    std::function<void(std::uint64_t, PreviewWorker::Stage)> preview_stage_hook_;
};

const std::regex kSummary(R"(완료: 성공 (\d+), 실패 (\d+), 건너뜀 (\d+), \d+\.\d초)");
// A cancelled batch's: what it did and how many files it left.
const std::regex kCancelledSummary(
    R"(취소됨: 성공 (\d+), 실패 (\d+), 건너뜀 (\d+), 남음 (\d+), \d+\.\d초)");

// ---------------------------------------------------------------- start-up and layout

TEST_F(MainWindowTest, StartsEmptyAndReady) {
    EXPECT_EQ(window->windowTitle(), "Tarnwick");
    EXPECT_EQ(window->size(), QSize(1000, 680));
    EXPECT_EQ(window->minimumSize(), QSize(820, 560));
    window->resize(300, 200);
    EXPECT_EQ(window->size(), QSize(820, 560));

    EXPECT_EQ(buttons(), (Buttons{false, false, false, true}));
    EXPECT_EQ(status_line(), "준비");
    EXPECT_EQ(label("status_label")->text(), "준비");
    EXPECT_EQ(label("counts_label")->text(), "성공 0 | 실패 0 | 건너뜀 0 | 전체 0");
    EXPECT_EQ(toolbar_status(), "");
    EXPECT_EQ(progress_bar()->minimum(), 0);
    EXPECT_EQ(progress_bar()->maximum(), 100);
    EXPECT_EQ(progress_bar()->value(), 0);
    EXPECT_EQ(button("add_files_button")->text(), "파일 추가");
    EXPECT_EQ(button("add_folder_button")->text(), "폴더 추가");
    EXPECT_EQ(button("delete_button")->text(), "선택 삭제");
    EXPECT_EQ(button("clear_button")->text(), "전체 삭제");
    EXPECT_EQ(include_check()->text(), "하위 폴더 포함");
    EXPECT_EQ(button("preview_button")->text(), "미리보기");
    EXPECT_EQ(button("start_button")->text(), "변환 시작");
    EXPECT_EQ(button("cancel_button")->text(), "취소");
    EXPECT_EQ(button("exit_button")->text(), "종료");
    EXPECT_FALSE(include_check()->isChecked());
    EXPECT_EQ(files()->count(), 0);
    EXPECT_FALSE(window->is_running());
    EXPECT_TRUE(worker_queues.empty());  // no worker was made
}

// A reason in the status bar, shown or taken away, never moves the list or
// the form: the bar keeps its line whether it says something or not.
TEST_F(MainWindowTest, TheStatusBarNeverMovesTheLayout) {
    window->show();
    QCoreApplication::processEvents();
    QWidget* form = find_widget<QWidget>(window.data(), "settings_form");
    const QRect before = form->geometry();
    const QRect list = table()->geometry();
    for (const char* message : {"a.jpg: 파일이 손상되어 읽을 수 없습니다.", ""}) {
        window->statusBar()->showMessage(QString::fromUtf8(message));
        QCoreApplication::processEvents();
        EXPECT_EQ(form->geometry(), before) << message;
        EXPECT_EQ(table()->geometry(), list) << message;
        EXPECT_TRUE(window->statusBar()->isVisible());
    }
}

// Every command has its key, named in its button's tooltip, and the key
// does what the button does, only where the button could be pressed.
TEST_F(MainWindowTest, KeysReachTheCommands) {
    const auto action = [&](const char* name) {
        return window->findChild<QAction*>(QString::fromUtf8(name) + "_action");
    };
    const struct {
        const char* name;
        const char* key;
        const char* button;
    } keys[] = {
        {"add_files", "Ctrl+O", "add_files_button"},
        {"add_folder", "Ctrl+Shift+O", "add_folder_button"},
        {"start", "Ctrl+Return", "start_button"},
        {"cancel", "Esc", "cancel_button"},
        {"delete", "Del", "delete_button"},
        {"select_all", "Ctrl+A", nullptr},
    };
    for (const auto& k : keys) {
        SCOPED_TRACE(k.name);
        ASSERT_NE(action(k.name), nullptr);
        EXPECT_EQ(action(k.name)->shortcut().toString().toStdString(), k.key);
        if (k.button) {
            EXPECT_TRUE(button(k.button)->toolTip().endsWith(
                "(" + action(k.name)->shortcut().toString(QKeySequence::NativeText) + ")"));
        }
    }
    EXPECT_EQ(action("start")->shortcuts().size(), 2);  // the keypad's Enter too

    action("start")->trigger();  // no files: nothing to start
    EXPECT_FALSE(window->is_running());
    dialogs.file_answers.push_back(images({"a.jpg", "b.jpg", "c.jpg"}));
    action("add_files")->trigger();
    ASSERT_TRUE(wait_until([&] { return files()->count() == 3; }));
    EXPECT_EQ(dialogs.count(Kind::OpenFiles), 1);
    action("select_all")->trigger();
    EXPECT_EQ(files()->selected_paths().size(), 3u);
    table()->clearSelection();
    select_rows({1});
    action("delete")->trigger();
    EXPECT_EQ(files()->count(), 2);
    const std::string before = status_line();
    action("cancel")->trigger();  // nothing runs: nothing happens
    EXPECT_EQ(status_line(), before);
    auto gate = start_held_at(1);
    action("cancel")->trigger();
    EXPECT_EQ(status_line(), "취소 요청 중: 현재 파일 완료 후 중단합니다.");
    action("add_folder")->trigger();  // not during a batch
    EXPECT_EQ(dialogs.count(Kind::ChooseFolder), 0);
    gate->release();
    ASSERT_TRUE(wait_until_idle());
}

TEST_F(MainWindowTest, IncludeSubfoldersStartsFromTheSettings) {
    AppSettings settings = default_settings();
    settings.include_subfolders = true;
    open_window(settings);
    EXPECT_TRUE(include_check()->isChecked());
    // And closing saves it as the box shows it.
    include_check()->click();
    button("exit_button")->click();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(window.isNull());
    EXPECT_FALSE(load_settings(settings_path()).include_subfolders);
}

// ---------------------------------------------------------------- list commands

TEST_F(MainWindowTest, AddFilesReportsAndEnablesStart) {
    const auto paths = images({"a.jpg", "b.png", "c.webp"});
    add_via_dialog(paths);
    const auto calls = dialogs.calls_of(Kind::OpenFiles);
    ASSERT_EQ(calls.size(), 1u);
#ifdef TARNWICK_WITH_HEIF
    EXPECT_EQ(
        calls[0].text,
        "이미지 파일 (*.png *.jpg *.jpeg *.webp *.bmp *.gif *.tif *.tiff *.heic *.heif *.avif)");
#else
    EXPECT_EQ(calls[0].text, "이미지 파일 (*.png *.jpg *.jpeg *.webp *.bmp *.gif *.tif *.tiff)");
#endif
    EXPECT_EQ(toolbar_status(), "파일 3개 추가");
    EXPECT_EQ(label("toolbar_status_label")->text(), "파일 3개 추가");
    EXPECT_EQ(counts(), "성공 0 | 실패 0 | 건너뜀 0 | 전체 3");
    EXPECT_EQ(buttons(), (Buttons{false, true, false, true}));  // no row selected yet

    const auto more = images({"d.jpg"});
    add_via_dialog({more[0], paths[0], paths[1], paths[2]});
    EXPECT_EQ(toolbar_status(), "파일 1개 추가, 중복 3개 제외");
    EXPECT_EQ(counts(), "성공 0 | 실패 0 | 건너뜀 0 | 전체 4");

    // A cancelled dialog changes nothing.
    button("add_files_button")->click();
    EXPECT_TRUE(wait_for_check());
    EXPECT_EQ(toolbar_status(), "파일 1개 추가, 중복 3개 제외");
    EXPECT_EQ(files()->count(), 4);
}

struct ReportCase {
    const char* label;
    AddResult result;
    const char* text;
};

class ReportTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ReportTest, PiecesJoinedInOrder) {
    EXPECT_EQ(add_result_text(GetParam().result), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportTest,
    ::testing::Values(
        ReportCase{"nothing", {0, 0, 0, 0, 0, {}}, "파일 0개 추가"},
        ReportCase{"unsupported_only", {0, 0, 2, 0, 0, {}}, "파일 0개 추가, 지원 안 함 2개 제외"},
        ReportCase{"added_duplicate_errors",
                   {3, 1, 0, 2, 0, {}},
                   "파일 3개 추가, 중복 1개 제외, 오류 2개"},
        ReportCase{"unread_formats", {2, 0, 0, 0, 3, {}}, "파일 2개 추가, 지원하지 않는 형식 3개"},
        ReportCase{"every_piece",
                   {1, 2, 3, 4, 5, {}},
                   "파일 1개 추가, 중복 2개 제외, 지원 안 함 3개 제외, 지원하지 않는 형식 5개, "
                   "오류 4개"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(MainWindowTest, UnsupportedAndUndecodableFilesAreReported) {
    write_file(dir / "layers.psd", "8BPS");
    write_file(dir / "not_an_image.jpg", "no image here");
    add_via_dialog({dir / "layers.psd", dir / "not_an_image.jpg"});
    EXPECT_EQ(toolbar_status(), "파일 0개 추가, 지원 안 함 1개 제외, 오류 1개");
    EXPECT_EQ(files()->count(), 0);
    EXPECT_EQ(buttons(), (Buttons{false, false, false, true}));
}

// The files are decoded on checking threads; until every one is done the
// toolbar counts them, no row appears and Start and the list commands wait.
// Then the rows come in the order given, an unreadable file in the middle
// counted as an error, exactly as a check on the window's own thread gives.
TEST_F(MainWindowTest, AddingChecksTheFilesInTheBackground) {
    auto paths = images({"a.jpg", "c.png"});
    write_file(dir / "broken.jpg", "no image here");
    paths.insert(paths.begin() + 1, dir / "broken.jpg");
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int waiting = 0;
    MainWindow::Seams held = seams();
    held.check_file = [&](const fs::path& path) {
        std::unique_lock lock(mutex);
        ++waiting;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        lock.unlock();
        return check_file(path);
    };
    open_window(default_settings(), std::move(held));
    dialogs.file_answers.push_back(paths);
    button("add_files_button")->click();
    ASSERT_TRUE(window->is_checking());
    EXPECT_EQ(toolbar_status(), "파일 확인 중… 0/3");
    EXPECT_EQ(files()->count(), 0);
    EXPECT_FALSE(button("start_button")->isEnabled());
    for (const char* name :
         {"add_files_button", "add_folder_button", "delete_button", "clear_button"})
        EXPECT_FALSE(button(name)->isEnabled()) << name;
    window->add_dropped(images({"late.jpg"}));  // waits its turn: ignored
    window->start_conversion();
    EXPECT_FALSE(window->is_running());
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return waiting >= 1; });
        open = true;
    }
    changed.notify_all();
    ASSERT_TRUE(wait_for_check());
    EXPECT_EQ(toolbar_status(), "파일 2개 추가, 오류 1개");
    EXPECT_EQ(files()->paths(), (std::vector<fs::path>{paths[0], paths[2]}));
    EXPECT_TRUE(button("start_button")->isEnabled());
    EXPECT_TRUE(button("add_files_button")->isEnabled());

    // The same offer on a fresh list, checked in place, gives the same.
    FileListModel model;
    const AddResult direct = model.add_files(paths);
    EXPECT_EQ(direct.added, 2);
    EXPECT_EQ(direct.errors, 1);
    EXPECT_EQ(model.get_paths(), files()->paths());
}

// Closing while files are checked asks nothing and adds nothing.
TEST_F(MainWindowTest, ClosingDuringACheckEndsItWithoutAQuestion) {
    dialogs.file_answers.push_back(images({"a.jpg", "b.jpg"}));
    button("add_files_button")->click();
    ASSERT_TRUE(window->is_checking());  // finished only by the window's next poll
    button("exit_button")->click();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(dialogs.count(Kind::AskYesNo), 0);
    EXPECT_TRUE(fs::exists(settings_path()));
}

TEST_F(MainWindowTest, SelectingARowEnablesPreview) {
    add_via_dialog(images({"a.jpg", "b.jpg"}));
    select_rows({1});
    EXPECT_EQ(buttons(), (Buttons{true, true, false, true}));
    table()->clearSelection();
    EXPECT_EQ(buttons(), (Buttons{false, true, false, true}));
}

TEST_F(MainWindowTest, DeleteSelectedAndClearAll) {
    add_via_dialog(images({"a.jpg", "b.jpg", "c.jpg"}));
    set_label("toolbar_status_label", "before");

    button("delete_button")->click();  // nothing selected: nothing changes
    EXPECT_EQ(toolbar_status(), "before");
    EXPECT_EQ(counts(), "성공 0 | 실패 0 | 건너뜀 0 | 전체 3");

    select_rows({0, 2});
    button("delete_button")->click();
    EXPECT_EQ(toolbar_status(), "선택 항목 2개 삭제");
    EXPECT_EQ(counts(), "성공 0 | 실패 0 | 건너뜀 0 | 전체 1");
    EXPECT_EQ(buttons(), (Buttons{false, true, false, true}));

    button("clear_button")->click();
    EXPECT_EQ(toolbar_status(), "목록을 전체 삭제했습니다.");
    EXPECT_EQ(counts(), "성공 0 | 실패 0 | 건너뜀 0 | 전체 0");
    EXPECT_EQ(buttons(), (Buttons{false, false, false, true}));
    set_label("toolbar_status_label", "again");
    button("clear_button")->click();  // an empty list is cleared with the same report
    EXPECT_EQ(toolbar_status(), "목록을 전체 삭제했습니다.");
}

TEST_F(MainWindowTest, AddFolderHonoursSubfoldersAndTheLoadedOutputFolder) {
    write_image(dir / "shots" / "a.jpg", "JPEG", 8, 8);
    write_image(dir / "shots" / "deep" / "b.jpg", "JPEG", 8, 8);
    write_image(dir / "shots" / "out" / "c.jpg", "JPEG", 8, 8);

    dialogs.folder_answers.push_back(dir / "shots");
    button("add_folder_button")->click();
    EXPECT_TRUE(wait_for_check());
    EXPECT_EQ(toolbar_status(), "파일 1개 추가");

    // The form's custom folder does not count before it has been saved and
    // loaded: out/c.jpg is added with the subfolders.
    choose_output_folder(dir / "shots" / "out");
    ASSERT_EQ(entry("custom_output_entry")->text().toStdString(), path_text(dir / "shots" / "out"));
    include_check()->click();
    dialogs.folder_answers.push_back(dir / "shots");
    button("add_folder_button")->click();
    EXPECT_TRUE(wait_for_check());
    EXPECT_EQ(toolbar_status(), "파일 2개 추가, 중복 1개 제외");

    // Loaded with the custom folder: its files are left out of the scan.
    AppSettings loaded = default_settings();
    loaded.output_folder_mode = OutputFolderMode::Custom;
    loaded.custom_output_folder = path_text(dir / "shots" / "out");
    loaded.include_subfolders = true;
    open_window(loaded);
    dialogs.folder_answers.push_back(dir / "shots");
    button("add_folder_button")->click();
    EXPECT_TRUE(wait_for_check());
    EXPECT_EQ(toolbar_status(), "파일 2개 추가");
    EXPECT_EQ(files()->paths(),
              (std::vector<fs::path>{dir / "shots" / "a.jpg", dir / "shots" / "deep" / "b.jpg"}));

    // A folder that vanished yields an empty report.
    dialogs.folder_answers.push_back(dir / "gone");
    button("add_folder_button")->click();
    EXPECT_TRUE(wait_for_check());
    EXPECT_EQ(toolbar_status(), "파일 0개 추가");
}

TEST_F(MainWindowTest, DroppedFilesAndFoldersAreAddedLikeTheCommands) {
    const auto loose = images({"a.jpg", "b.png"});
    write_image(dir / "drop" / "c.jpg", "JPEG", 8, 8);
    write_image(dir / "drop" / "sub" / "d.jpg", "JPEG", 8, 8);
    write_file(dir / "notes.txt", "text");

    auto drop = [this](const std::vector<fs::path>& paths) {
        QMimeData mime;
        QList<QUrl> urls;
        for (const auto& path : paths) {
            urls << QUrl::fromLocalFile(QString::fromStdString(path_text(path)));
        }
        mime.setUrls(urls);
        // As a real drag does: enter first, then drop.
        QDragEnterEvent enter(QPoint(4, 4), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(table()->viewport(), &enter);
        QDropEvent event(QPointF(4, 4), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(table()->viewport(), &event);
        EXPECT_TRUE(event.isAccepted());
        EXPECT_TRUE(wait_for_check());
    };

    drop({loose[0], dir / "drop", dir / "notes.txt", loose[1]});
    EXPECT_EQ(toolbar_status(), "파일 3개 추가, 지원 안 함 1개 제외");
    EXPECT_EQ(counts(), "성공 0 | 실패 0 | 건너뜀 0 | 전체 3");
    EXPECT_TRUE(button("start_button")->isEnabled());

    include_check()->click();  // now folders bring their subfolders
    drop({dir / "drop", loose[0]});
    EXPECT_EQ(toolbar_status(), "파일 1개 추가, 중복 2개 제외");
    EXPECT_EQ(files()->count(), 4);
}

// A folder's photos of formats not read here are counted in the report and
// listed with their reason by 오류 보기, however the folder came; documents
// and videos stay unmentioned.
struct UnreadWay {
    const char* label;
    bool dropped;
};

class UnreadFormatsTest : public MainWindowTest, public ::testing::WithParamInterface<UnreadWay> {};

TEST_P(UnreadFormatsTest, AreReportedAndListed) {
    const fs::path shots = dir / "shots";
    write_image(shots / "a.jpg", "JPEG", 8, 8);
    write_file(shots / "layers.psd", "8BPS");
    write_file(shots / "icon.svg", "<svg/>");
    write_file(shots / "raw" / "IMG_1.CR2", "II*");
    write_file(shots / "notes.txt", "text");
    write_file(shots / "clip.mp4", "video");
    include_check()->click();
    if (GetParam().dropped) {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(path_text(shots)))});
        QDragEnterEvent enter(QPoint(4, 4), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(table()->viewport(), &enter);
        QDropEvent event(QPointF(4, 4), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(table()->viewport(), &event);
    } else {
        dialogs.folder_answers.push_back(shots);
        button("add_folder_button")->click();
    }
    ASSERT_TRUE(wait_for_check());
    EXPECT_EQ(toolbar_status(), "파일 1개 추가, 지원하지 않는 형식 3개");
    EXPECT_EQ(files()->count(), 1);
    ASSERT_FALSE(button("show_errors_button")->isHidden());

    button("show_errors_button")->click();
    const auto calls = dialogs.calls_of(Kind::ShowFileProblems);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "파일 3개를 목록에 추가하지 못했습니다.");
    auto text = [](const fs::path& path) { return QString::fromStdString(path_text(path)); };
    EXPECT_EQ(calls[0].problems,
              (std::vector<FileProblem>{
                  {text(shots / "icon.svg"), q("지원하지 않는 형식 (SVG)")},
                  {text(shots / "layers.psd"), q("지원하지 않는 형식 (PSD)")},
                  {text(shots / "raw" / "IMG_1.CR2"), q("지원하지 않는 형식 (CR2)")}}));

    // Offered by themselves, such files are left out as before.
    add_via_dialog({shots / "layers.psd"});
    EXPECT_EQ(toolbar_status(), "파일 0개 추가, 지원 안 함 1개 제외");
    EXPECT_TRUE(button("show_errors_button")->isHidden());
}

INSTANTIATE_TEST_SUITE_P(Ways, UnreadFormatsTest,
                         ::testing::Values(UnreadWay{"folder_dialog", false},
                                           UnreadWay{"dropped_folder", true}),
                         [](const auto& info) { return std::string(info.param.label); });

// Nothing is added during a batch, by a drop or by the list commands (whose
// buttons are off then).
TEST_F(MainWindowTest, NothingIsAddedDuringABatch) {
    add_via_dialog(images({"a.jpg", "b.jpg"}));
    auto gate = start_held_at(1);
    set_label("toolbar_status_label", "unchanged");
    window->add_dropped(images({"late.jpg"}));
    dialogs.file_answers.push_back(images({"later.jpg"}));
    dialogs.folder_answers.push_back(dir / "photos");
    window->add_files();
    window->add_folder();
    EXPECT_EQ(dialogs.count(Kind::OpenFiles), 1);  // the add before the batch
    EXPECT_EQ(dialogs.count(Kind::ChooseFolder), 0);
    EXPECT_FALSE(window->is_checking());
    EXPECT_EQ(toolbar_status(), "unchanged");
    EXPECT_EQ(files()->count(), 2);
    gate->release();
    EXPECT_TRUE(wait_until_idle());
}

// ---------------------------------------------------------------- the list

// The folder column tells files of one name apart: below a folder added, the
// path relative to it; a file added by itself, its folder's name.
TEST_F(MainWindowTest, TheFolderColumnSaysWhereEachFileLies) {
    write_image(dir / "wallpapers" / "summer" / "wall.jpg", "JPEG", 8, 8);
    write_image(dir / "wallpapers" / "winter" / "deep" / "wall.jpg", "JPEG", 8, 8);
    write_image(dir / "wallpapers" / "wall.jpg", "JPEG", 8, 8);
    include_check()->click();
    dialogs.folder_answers.push_back(dir / "wallpapers");
    button("add_folder_button")->click();
    ASSERT_TRUE(wait_for_check());
    add_via_dialog(images({"wall.jpg"}));
    EXPECT_EQ(column_texts(kName),
              (std::vector<std::string>{"wall.jpg", "wall.jpg", "wall.jpg", "wall.jpg"}));
    // In the walk's order: summer/, the folder itself, winter/deep/; then the file.
    EXPECT_EQ(column_texts(kFolder),
              (std::vector<std::string>{"summer", ".", path_text(fs::path("winter") / "deep"),
                                        "photos"}));
    EXPECT_EQ(tooltip(2, kName).toStdString(),
              path_text(dir / "wallpapers" / "winter" / "deep" / "wall.jpg"));
}

// Sorting sets the batch's order: the files are converted as the table
// shows them, top to bottom, and each event lands on its own file's row.
TEST_F(MainWindowTest, TheBatchConvertsInTheOrderShown) {
    const auto paths = images({"b.jpg", "c.jpg", "a.jpg"});
    // Three sizes of picture, so that each row's output size is its own.
    write_image(paths[0], "JPEG", 40, 30);
    write_image(paths[1], "JPEG", 120, 90);
    write_image(paths[2], "JPEG", 80, 60);
    add_via_dialog(paths);
    sort_by_heading(kName, Qt::DescendingOrder);
    ASSERT_EQ(column_texts(kName), (std::vector<std::string>{"c.jpg", "b.jpg", "a.jpg"}));
    std::vector<fs::path> batch_paths;
    gate_ = std::make_shared<Gate>();
    on_worker_start = [&, gate = gate_](BatchWorker& worker) {
        batch_paths = worker.paths();
        worker.set_file_hook([gate](BatchWorker::FileStage at, int i) {
            if (at == BatchWorker::FileStage::BeforeConvert && i == 2) gate->arrive_and_wait();
        });
    };
    button("start_button")->click();
    ASSERT_TRUE(gate_->wait_until_reached());
    auto gate = gate_;
    EXPECT_EQ(batch_paths, (std::vector<fs::path>{paths[1], paths[0], paths[2]}));
    ASSERT_TRUE(wait_until([this] { return text_of("status_label") == "2/3 | b.jpg"; }));
    EXPECT_EQ(statuses(), (std::vector<std::string>{"완료", "처리 중", "대기"}));
    // No sorting while the batch runs: the rows stay where its events expect them.
    sort_by_heading(kName, Qt::AscendingOrder);
    EXPECT_EQ(column_texts(kName), (std::vector<std::string>{"c.jpg", "b.jpg", "a.jpg"}));
    gate->release();
    ASSERT_TRUE(wait_until_idle());

    EXPECT_EQ(statuses(), (std::vector<std::string>{"완료", "완료", "완료"}));
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        const fs::path source = files()->paths()[static_cast<std::size_t>(row)];
        const fs::path output =
            source.parent_path() / "converted" / (source.stem().string() + ".webp");
        ASSERT_TRUE(fs::exists(output));
        EXPECT_EQ(cell(row, kOutput).toStdString(),
                  format_file_size(static_cast<std::int64_t>(fs::file_size(output))));
    }
    // The log has them in the same order.
    const std::string log = test::read_text(dir / "logs" / "tarnwick.log");
    const auto at = [&](const fs::path& source) { return log.find(path_text(source)); };
    ASSERT_NE(at(paths[2]), std::string::npos);
    EXPECT_LT(at(paths[1]), at(paths[0]));  // c before b
    EXPECT_LT(at(paths[0]), at(paths[2]));  // b before a
    // Afterwards the headings sort again.
    sort_by_heading(kName, Qt::AscendingOrder);
    EXPECT_EQ(column_texts(kName), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
}

// During a batch the table scrolls and follows the file being converted
// while "진행 중인 파일 따라가기" is ticked; unticked, it stays put.
TEST_F(MainWindowTest, TheListFollowsTheBatchAndStaysScrollable) {
    std::vector<fs::path> paths = images({"p00.jpg"});
    for (int i = 1; i < 60; ++i) {
        paths.push_back(dir / "photos" / ("p" + std::to_string(100 + i) + ".jpg"));
        fs::copy_file(paths[0], paths.back());
    }
    add_via_dialog(paths);
    window->show();
    QApplication::processEvents();
    const auto in_view = [this](int row) {
        return table()->viewport()->rect().contains(
            table()->visualRect(table()->model()->index(row, 0)));
    };
    ASSERT_FALSE(in_view(50));

    start_scripted_batch();
    feed({.kind = WorkerEventType::Start, .total = 60});
    feed({.kind = WorkerEventType::Progress, .index = 51, .total = 60, .path = paths[50]});
    EXPECT_TRUE(in_view(50));
    EXPECT_EQ(cell(50, kStatus), "처리 중");
    EXPECT_TRUE(table()->isEnabled());
    table()->verticalScrollBar()->setValue(0);  // the user looks at the top
    EXPECT_EQ(table()->verticalScrollBar()->value(), 0);
    widget<QCheckBox>("follow_current_check")->click();
    feed({.kind = WorkerEventType::Progress, .index = 52, .total = 60, .path = paths[51]});
    EXPECT_EQ(table()->verticalScrollBar()->value(), 0);
    EXPECT_FALSE(in_view(51));
    EXPECT_EQ(cell(51, kStatus), "처리 중");
    end_scripted_batch();
}

// The right-click menu: "미리보기" is the preview button's action for the
// row clicked, "원본 폴더 열기" hands that file's folder to the desktop
// (with a box when it cannot), "목록에서 삭제" removes like the Delete key.
TEST_F(MainWindowTest, TheRightClickMenuPreviewsOpensAndRemoves) {
    const auto paths = images({"a.jpg", "b.jpg", "c.jpg"});
    add_via_dialog(paths);
    window->show();
    QApplication::processEvents();

    ASSERT_NE(right_click(1), nullptr);
    menu_action("preview_action")->trigger();
    ASSERT_NE(preview(), nullptr);
    EXPECT_EQ(preview()->result()->path, paths[1]);
    EXPECT_EQ(status_line(), "미리보기: b.jpg");
    preview()->close();

    ASSERT_NE(right_click(2), nullptr);
    menu_action("open_folder_action")->trigger();
    auto opened = dialogs.calls_of(Kind::OpenWithDesktop);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].text.toStdString(), path_text(dir / "photos"));
    dialogs.desktop_opens = false;
    menu_action("open_folder_action")->trigger();
    auto errors = dialogs.calls_of(Kind::ShowError);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].title, "열기 오류");
    EXPECT_EQ(errors[0].text.toStdString(),
              "원본 폴더를 열 수 없습니다.\n" + path_text(dir / "photos"));

    ASSERT_NE(right_click(0), nullptr);
    menu_action("remove_action")->trigger();
    EXPECT_EQ(toolbar_status(), "선택 항목 1개 삭제");
    EXPECT_EQ(files()->paths(), (std::vector<fs::path>{paths[1], paths[2]}));
    EXPECT_EQ(counts(), "성공 0 | 실패 0 | 건너뜀 0 | 전체 2");

    // A folder gone since: the box says so, the desktop is not asked.
    dialogs.desktop_opens = true;
    fs::remove_all(dir / "photos");
    ASSERT_NE(right_click(0), nullptr);
    menu_action("open_folder_action")->trigger();
    errors = dialogs.calls_of(Kind::ShowError);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1].text.toStdString(), "원본 폴더가 없습니다.\n" + path_text(dir / "photos"));
    EXPECT_EQ(dialogs.count(Kind::OpenWithDesktop), 2);
    widget<QMenu>("file_context_menu")->hide();
}

// During a batch the menu still opens a file's folder; the preview and the
// removal are off, and would do nothing anyway.
TEST_F(MainWindowTest, TheMenuDuringABatchOnlyOpensFolders) {
    add_via_dialog(images({"a.jpg", "b.jpg"}));
    window->show();
    QApplication::processEvents();
    auto gate = start_held_at(1);
    ASSERT_NE(right_click(1), nullptr);
    EXPECT_FALSE(menu_action("preview_action")->isEnabled());
    EXPECT_FALSE(menu_action("remove_action")->isEnabled());
    ASSERT_TRUE(menu_action("open_folder_action")->isEnabled());
    menu_action("open_folder_action")->trigger();
    EXPECT_EQ(dialogs.count(Kind::OpenWithDesktop), 1);
    window->delete_selected();
    window->show_preview();
    EXPECT_EQ(files()->count(), 2);
    EXPECT_TRUE((preview_window() == nullptr));
    widget<QMenu>("file_context_menu")->hide();
    gate->release();
    ASSERT_TRUE(wait_until_idle());
}

// A folder is walked off the window's thread: "폴더 읽는 중…" at once, then
// the count of images found; 취소 stops the add then and there (the window
// does not wait for the walk), nothing is added and the list commands come
// back. A new add afterwards goes through.
TEST_F(MainWindowTest, AFolderIsReadInTheBackgroundAndCanBeCancelled) {
    for (const char* name : {"a/1.jpg", "a/2.jpg", "b/3.jpg", "c/4.jpg"})
        write_image(dir / "album" / name, "JPEG", 8, 8);
    Gate walk;
    std::atomic<int> reports{0};
    std::atomic<bool> hold{true};
    const std::thread::id window_thread = std::this_thread::get_id();
    std::atomic<bool> walked_elsewhere{true};
    MainWindow::Seams held = seams();
    held.walk_hook = [&](std::size_t) {
        if (std::this_thread::get_id() == window_thread) walked_elsewhere = false;
        if (++reports == 2 && hold) walk.arrive_and_wait();  // after folder "a"
    };
    open_window(default_settings(), std::move(held));
    include_check()->click();
    dialogs.folder_answers.push_back(dir / "album");
    button("add_folder_button")->click();
    ASSERT_TRUE(window->is_checking());
    EXPECT_EQ(toolbar_status(), "폴더 읽는 중… 0");
    EXPECT_TRUE(button("cancel_button")->isEnabled());
    EXPECT_FALSE(button("start_button")->isEnabled());
    EXPECT_FALSE(button("add_folder_button")->isEnabled());
    ASSERT_TRUE(walk.wait_until_reached());
    ASSERT_TRUE(wait_until([this] { return toolbar_status() == "폴더 읽는 중… 2"; }))
        << toolbar_status();

    button("cancel_button")->click();  // returns while the walk is still held
    EXPECT_FALSE(window->is_checking());
    EXPECT_EQ(toolbar_status(), "파일 추가를 취소했습니다.");
    EXPECT_FALSE(button("cancel_button")->isEnabled());
    EXPECT_TRUE(button("add_folder_button")->isEnabled());
    EXPECT_EQ(files()->count(), 0);
    walk.release();
    QApplication::processEvents();
    EXPECT_EQ(files()->count(), 0);  // the cancelled walk adds nothing later
    EXPECT_TRUE(walked_elsewhere);

    hold = false;
    dialogs.folder_answers.push_back(dir / "album");
    button("add_folder_button")->click();
    ASSERT_TRUE(wait_for_check());
    EXPECT_EQ(toolbar_status(), "파일 4개 추가");
    EXPECT_EQ(files()->count(), 4);
}

// 취소 stops an add while its files are checked too, without waiting for
// the file being read; the list stays as it was.
TEST_F(MainWindowTest, CancellingWhileFilesAreCheckedAddsNothing) {
    const auto offered = images({"a.jpg"});
    Gate check;
    MainWindow::Seams held = seams();
    held.check_file = [&](const fs::path& path) {
        check.arrive_and_wait();
        return check_file(path);
    };
    open_window(default_settings(), std::move(held));
    dialogs.file_answers.push_back(offered);
    button("add_files_button")->click();
    ASSERT_TRUE(check.wait_until_reached());
    ASSERT_TRUE(wait_until([this] { return toolbar_status() == "파일 확인 중… 0/1"; }));
    button("cancel_button")->click();  // returns while the file is still being read
    EXPECT_FALSE(window->is_checking());
    EXPECT_EQ(toolbar_status(), "파일 추가를 취소했습니다.");
    check.release();
    QApplication::processEvents();
    EXPECT_EQ(files()->count(), 0);
}

// A drop's URLs and its folders are read on the adding thread, with the
// walk's count in the toolbar as for "폴더 추가".
TEST_F(MainWindowTest, ADropIsReadInTheBackground) {
    write_image(dir / "drop" / "x.jpg", "JPEG", 8, 8);
    const auto loose = images({"a.jpg"});
    const std::thread::id window_thread = std::this_thread::get_id();
    std::atomic<int> walked_here{0}, walks{0};
    MainWindow::Seams seen = seams();
    seen.walk_hook = [&](std::size_t) {
        ++walks;
        if (std::this_thread::get_id() == window_thread) ++walked_here;
    };
    open_window(default_settings(), std::move(seen));
    window->add_dropped_urls({QUrl::fromLocalFile(QString::fromStdString(path_text(dir / "drop"))),
                              QUrl("https://example.org/b.jpg"),
                              QUrl::fromLocalFile(QString::fromStdString(path_text(loose[0])))});
    ASSERT_TRUE(window->is_checking());
    EXPECT_EQ(toolbar_status(), "폴더 읽는 중… 0");
    ASSERT_TRUE(wait_for_check());
    EXPECT_EQ(toolbar_status(), "파일 2개 추가");
    EXPECT_EQ(files()->paths(), (std::vector<fs::path>{loose[0], dir / "drop" / "x.jpg"}));
    EXPECT_GE(walks.load(), 1);
    EXPECT_EQ(walked_here.load(), 0);
}

// ---------------------------------------------------------------- the run

TEST_F(MainWindowTest, BatchOfThreeEndsWithTheSummary) {
    const auto paths = images({"a.jpg", "b.png", "c.webp"});
    add_via_dialog(paths);
    button("start_button")->click();
    EXPECT_TRUE(window->is_running());
    EXPECT_TRUE(poll_pending());
    ASSERT_TRUE(wait_until_idle());

    EXPECT_EQ(statuses(), (std::vector<std::string>{"완료", "완료", "완료"}));
    EXPECT_EQ(progress_bar()->value(), 100);
    EXPECT_EQ(counts(), "성공 3 | 실패 0 | 건너뜀 0 | 전체 3");
    std::smatch match;
    const std::string line = status_line();
    ASSERT_TRUE(std::regex_match(line, match, kSummary)) << line;
    EXPECT_EQ(match[1], "3");
    EXPECT_EQ(match[2], "0");
    EXPECT_EQ(match[3], "0");
    EXPECT_FALSE(poll_pending());
    for (const auto& path : paths) {
        EXPECT_TRUE(fs::exists(path.parent_path() / "converted" / (path.stem().string() + ".webp")))
            << path;
    }
    EXPECT_EQ(worker_queues.size(), 1u);  // one worker for the batch
}

TEST_F(MainWindowTest, ControlsDuringAndAfterABatch) {
    add_via_dialog(images({"a.jpg", "b.jpg", "c.jpg"}));
    auto gate = start_held_at(2);
    // The worker waits before file 2; the polls take what it told so far.
    ASSERT_TRUE(wait_until([this] { return text_of("status_label") == "2/3 | b.jpg"; }));

    for (QWidget* widget : std::initializer_list<QWidget*>{
             button("add_files_button"), button("add_folder_button"), button("delete_button"),
             button("clear_button"), include_check()}) {
        EXPECT_FALSE(widget->isEnabled());
    }
    for (QWidget* widget : form()->findChildren<QWidget*>()) {
        EXPECT_FALSE(widget->isEnabled()) << widget->metaObject()->className();
    }
    // The table stays usable, in the batch's order: no heading takes a click.
    EXPECT_TRUE(table()->isEnabled());
    EXPECT_FALSE(table()->header()->sectionsClickable());
    EXPECT_EQ(buttons(), (Buttons{false, false, true, true}));
    EXPECT_EQ(status_line(), "2/3 | b.jpg");
    EXPECT_EQ(statuses(), (std::vector<std::string>{"완료", "처리 중", "대기"}));
    EXPECT_EQ(counts(), "성공 1 | 실패 0 | 건너뜀 0 | 전체 3");
    EXPECT_TRUE(poll_pending());

    // A selection change during the batch opens no preview.
    select_rows({0});
    EXPECT_FALSE(button("preview_button")->isEnabled());
    EXPECT_TRUE((preview_window() == nullptr));

    gate->release();
    ASSERT_TRUE(wait_until_idle());
    for (QWidget* widget : std::initializer_list<QWidget*>{
             button("add_files_button"), button("add_folder_button"), button("delete_button"),
             button("clear_button"), include_check(), table(), combo("mode_combo"),
             combo("output_format_combo"), check("preserve_structure_check")}) {
        EXPECT_TRUE(widget->isEnabled());
    }
    EXPECT_TRUE(table()->header()->sectionsClickable());
    // The form's own rules hold again: FHD keeps the size entries off.
    EXPECT_FALSE(entry("max_width_entry")->isEnabled());
    EXPECT_FALSE(entry("quality_value_entry")->isEnabled());
    EXPECT_FALSE(button("browse_button")->isEnabled());
    EXPECT_TRUE(combo("resolution_combo")->isEnabled());
    const bool row_selected = !files()->selected_paths().empty();
    EXPECT_EQ(buttons(), (Buttons{row_selected, true, false, true}));
}

TEST_F(MainWindowTest, CancelFinishesTheCurrentFileAndLeavesTheRestWaiting) {
    add_via_dialog(images({"a.jpg", "b.jpg", "c.jpg", "d.jpg"}));
    auto gate = start_held_at(2);
    button("cancel_button")->click();
    EXPECT_FALSE(button("cancel_button")->isEnabled());
    EXPECT_EQ(status_line(), "취소 요청 중: 현재 파일 완료 후 중단합니다.");
    EXPECT_TRUE(window->is_running());  // until the worker has stopped

    gate->release();
    ASSERT_TRUE(wait_until_idle());
    EXPECT_EQ(statuses(), (std::vector<std::string>{"완료", "완료", "대기", "대기"}));
    EXPECT_EQ(progress_bar()->value(), 50);
    EXPECT_EQ(counts(), "성공 2 | 실패 0 | 건너뜀 0 | 전체 4");
    std::smatch match;
    const std::string line = status_line();
    ASSERT_TRUE(std::regex_match(line, match, kCancelledSummary)) << line;
    EXPECT_EQ(match[1], "2");
    EXPECT_EQ(match[4], "2");
    EXPECT_EQ(buttons(), (Buttons{false, true, false, true}));

    window->cancel_conversion();  // no live worker: nothing happens
    EXPECT_EQ(status_line(), line);
}

// Starting again after a cancel: the converted files are skipped when the
// user keeps the default, so no second copy of them is written; the rows of
// the rest are converted and their events land on their own rows.
TEST_F(MainWindowTest, StartingAgainSkipsTheConvertedFilesByDefault) {
    const auto paths = images({"a.jpg", "b.jpg", "c.jpg", "d.jpg"});
    add_via_dialog(paths);
    auto gate = start_held_at(2);
    button("cancel_button")->click();
    gate->release();
    ASSERT_TRUE(wait_until_idle());
    ASSERT_EQ(statuses(), (std::vector<std::string>{"완료", "완료", "대기", "대기"}));
    const QString first_result = cell(0, 6);

    dialogs.choice_answers.push_back(0);  // 건너뛰기, the default
    button("start_button")->click();
    ASSERT_TRUE(wait_until_idle());
    EXPECT_EQ(dialogs.calls_of(Kind::AskChoice).back().text, "이미 변환한 파일 2개는 건너뛸까요?");
    EXPECT_EQ(statuses(), (std::vector<std::string>{"완료", "완료", "완료", "완료"}));
    EXPECT_EQ(cell(0, 6), first_result);  // kept from the first batch
    EXPECT_NE(cell(3, 6), "");
    EXPECT_EQ(counts(), "성공 2 | 실패 0 | 건너뜀 0 | 전체 2");
    for (const char* name : {"a", "b", "c", "d"}) {
        SCOPED_TRACE(name);
        const fs::path folder = paths[0].parent_path() / "converted";
        EXPECT_TRUE(fs::exists(folder / (std::string(name) + ".webp")));
        EXPECT_FALSE(fs::exists(folder / (std::string(name) + "_1.webp")));
    }

    // Everything converted: skipping leaves nothing to do, and says so.
    const int batches = static_cast<int>(worker_queues.size());
    dialogs.choice_answers.push_back(0);
    button("start_button")->click();
    EXPECT_FALSE(window->is_running());
    EXPECT_EQ(static_cast<int>(worker_queues.size()), batches);
    EXPECT_EQ(status_line(), "변환할 파일이 없습니다: 모두 이미 변환했습니다.");
    // Closing the question starts nothing either.
    button("start_button")->click();
    EXPECT_FALSE(window->is_running());
    EXPECT_EQ(static_cast<int>(worker_queues.size()), batches);
    EXPECT_EQ(statuses(), (std::vector<std::string>{"완료", "완료", "완료", "완료"}));
}

TEST_F(MainWindowTest, FailedFileShowsFailedRowAndNoBox) {
    const auto paths = images({"a.jpg", "b.jpg"});
    add_via_dialog(paths);
    write_file(paths[1], "damaged after it was listed");
    button("start_button")->click();
    ASSERT_TRUE(wait_until_idle());
    EXPECT_EQ(statuses(), (std::vector<std::string>{"완료", "실패"}));
    EXPECT_EQ(counts(), "성공 1 | 실패 1 | 건너뜀 0 | 전체 2");
    EXPECT_EQ(dialogs.count(Kind::ShowError), 0);
}

TEST_F(MainWindowTest, SkipLargerSkipsTheRowThatWouldGrowAndThePreviewSaysSo) {
    const auto paths = images({"a.jpg"});
    // A 1x1 PNG of 70 bytes: its WebP is larger.
    test::RawPng dot;
    dot.color_type = 6;
    dot.samples = {200, 30, 30, 128};
    const fs::path tiny = dir / "photos" / "dot.png";
    write_file(tiny, test::make_raw_png(dot));
    add_via_dialog({paths[0], tiny});
    select_rows({1});
    open_preview();
    ASSERT_TRUE(preview()->result() != nullptr);
    const QString note = QStringLiteral("원본보다 커서 건너뜀");
    EXPECT_FALSE(figures_of(preview()).contains(note)) << figures_of(preview()).toStdString();

    // The figures change at once: nothing is computed again.
    check("skip_larger_check")->click();
    EXPECT_FALSE(preview_window()->is_computing());
    EXPECT_TRUE(figures_of(preview_window()).endsWith(" | " + note))
        << figures_of(preview_window()).toStdString();
    check("skip_larger_check")->click();
    EXPECT_FALSE(figures_of(preview_window()).contains(note));
    check("skip_larger_check")->click();
    // A file that shrinks never gets the note.
    table()->clearSelection();
    select_rows({0});
    EXPECT_FALSE(figures_of(preview()).contains(note));

    button("start_button")->click();
    ASSERT_TRUE(wait_until_idle());
    EXPECT_EQ(statuses(), (std::vector<std::string>{"완료", "건너뜀"}));
    EXPECT_EQ(counts(), "성공 1 | 실패 0 | 건너뜀 1 | 전체 2");
    EXPECT_FALSE(fs::exists(dir / "photos" / "converted" / "dot.webp"));
    EXPECT_TRUE(fs::exists(dir / "photos" / "converted" / "a.webp"));
}

TEST_F(MainWindowTest, SecondBatchStartsFromWaitingAndZero) {
    add_via_dialog(images({"a.jpg", "b.jpg", "c.jpg"}));
    button("start_button")->click();
    ASSERT_TRUE(wait_until_idle());
    ASSERT_EQ(statuses(), (std::vector<std::string>{"완료", "완료", "완료"}));

    dialogs.choice_answers.push_back(1);  // 다시 변환
    auto gate = start_held_at(1);
    const auto questions = dialogs.calls_of(Kind::AskChoice);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].text, "이미 변환한 파일 3개는 건너뛸까요?");
    EXPECT_EQ(questions[0].choices, (std::vector<QString>{"건너뛰기", "다시 변환"}));
    EXPECT_EQ(questions[0].default_choice, 0);
    // Each batch reports through a queue of its own.
    ASSERT_EQ(worker_queues.size(), 2u);
    EXPECT_NE(worker_queues[1], worker_queues[0]);
    // No poll has run yet: the start alone resets the rows and the bar.
    EXPECT_EQ(statuses(), (std::vector<std::string>{"대기", "대기", "대기"}));
    EXPECT_EQ(progress_bar()->value(), 0);
    EXPECT_EQ(status_line(), "변환 시작");
    ASSERT_TRUE(wait_until([this] { return statuses()[0] == "처리 중"; }));
    EXPECT_EQ(counts(), "성공 0 | 실패 0 | 건너뜀 0 | 전체 3");
    EXPECT_EQ(statuses(), (std::vector<std::string>{"처리 중", "대기", "대기"}));
    gate->release();
    ASSERT_TRUE(wait_until_idle());
}

TEST_F(MainWindowTest, CountsResetAfterABatchWhenTheListChanges) {
    add_via_dialog(images({"a.jpg", "b.jpg"}));
    button("start_button")->click();
    ASSERT_TRUE(wait_until_idle());
    ASSERT_EQ(counts(), "성공 2 | 실패 0 | 건너뜀 0 | 전체 2");
    select_rows({0});
    button("delete_button")->click();
    EXPECT_EQ(counts(), "성공 0 | 실패 0 | 건너뜀 0 | 전체 1");
}

TEST_F(MainWindowTest, WorkerThatEndsWithoutFinishedStillEndsTheRun) {
    add_via_dialog(images({"a.jpg"}));
    // The window reads a queue that gets the first events only; the worker's
    // own queue gets everything, Finished included.
    start_scripted_batch();
    feed({.kind = WorkerEventType::Start, .total = 1});
    feed({.kind = WorkerEventType::Progress, .index = 1, .total = 1, .path = files()->paths()[0]});
    ASSERT_TRUE(window->is_running());
    gate_->release();  // the worker runs to its end, uncancelled

    ASSERT_TRUE(wait_until_idle());
    EXPECT_FALSE(window->is_running());
    EXPECT_EQ(status_line(), "1/1 | a.jpg");  // the last text stays
    EXPECT_EQ(statuses(), (std::vector<std::string>{"처리 중"}));
    EXPECT_FALSE(poll_pending());
}

TEST_F(MainWindowTest, InvalidFormAtStartShowsTheMessageAndStartsNothing) {
    add_via_dialog(images({"a.jpg"}));
    files()->set_status_at(0, "완료");
    entry("max_height_entry")->setText("0");
    button("start_button")->click();
    auto errors = dialogs.calls_of(Kind::ShowError);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].title, "설정 오류");
    EXPECT_EQ(errors[0].text, "값은 1 이상이어야 합니다.");
    EXPECT_FALSE(window->is_running());
    EXPECT_TRUE(worker_queues.empty());                         // no worker was made
    EXPECT_EQ(statuses(), (std::vector<std::string>{"완료"}));  // rows untouched

    entry("max_height_entry")->setText("1080");
    pick(combo("output_folder_mode_combo"), "사용자 지정 출력 폴더");
    button("start_button")->click();
    errors = dialogs.calls_of(Kind::ShowError);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1].text, "출력 폴더를 선택하세요.");
}

TEST_F(MainWindowTest, LogThatCannotBeOpenedShowsAnErrorAndStaysIdle) {
    write_file(dir / "log_blocker", "a file where the log folder should be");
    MainWindow::Seams blocked = seams();
    blocked.log_directory = dir / "log_blocker";
    open_window(default_settings(), std::move(blocked));
    add_via_dialog(images({"a.jpg"}));
    button("start_button")->click();
    const auto errors = dialogs.calls_of(Kind::ShowError);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].title, "변환 오류");
    EXPECT_TRUE(errors[0].text.startsWith(q("변환을 시작하지 못했습니다.\n")));
    EXPECT_FALSE(window->is_running());
    EXPECT_TRUE(worker_queues.empty());  // the worker never came to start
    EXPECT_EQ(buttons(), (Buttons{false, true, false, true}));
    EXPECT_TRUE(button("add_files_button")->isEnabled());
}

// ---------------------------------------------------------------- look and place

bool application_is_dark() {
    return QApplication::palette().color(QPalette::Window).lightness() < 128;
}

// 시스템 follows the desktop (also when the desktop changes while the window
// runs), 밝게 and 어둡게 hold whatever it says; the choice is saved.
TEST_F(MainWindowTest, TheThemeFollowsTheChoiceAndTheDesktop) {
    const struct {
        Theme theme;
        bool desktop_dark;
        const char* text;
        bool dark;
    } cases[] = {
        {Theme::System, false, "시스템", false},
        {Theme::System, true, "시스템", true},
        {Theme::Light, true, "밝게", false},
        {Theme::Dark, false, "어둡게", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        AppSettings settings = default_settings();
        settings.window.theme = c.theme;
        bool desktop_dark = c.desktop_dark;
        MainWindow::Seams with = seams();
        with.desktop_prefers_dark = [&desktop_dark] { return desktop_dark; };
        open_window(settings, with);
        EXPECT_EQ(combo("theme_combo")->currentText().toStdString(), c.text);
        EXPECT_EQ(application_is_dark(), c.dark);
        // The desktop turns the other way: only 시스템 goes along.
        desktop_dark = !desktop_dark;
        QEvent change(QEvent::ThemeChange);
        QApplication::sendEvent(window.data(), &change);
        EXPECT_EQ(application_is_dark(), c.theme == Theme::System ? !c.dark : c.dark);
        desktop_dark = !desktop_dark;
        QApplication::sendEvent(window.data(), &change);
    }

    // Chosen in the toolbar: at once, for the whole application, and saved.
    pick(combo("theme_combo"), "어둡게");
    EXPECT_TRUE(application_is_dark());
    EXPECT_TRUE(QApplication::style()->name().compare("fusion", Qt::CaseInsensitive) == 0);
    EXPECT_GE(QApplication::palette().color(QPalette::WindowText).lightness() -
                  QApplication::palette().color(QPalette::Window).lightness(),
              128);  // text that reads on it
    pick(combo("theme_combo"), "밝게");
    EXPECT_FALSE(application_is_dark());
    pick(combo("theme_combo"), "어둡게");
    button("exit_button")->click();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(load_settings(settings_path()).window.theme, Theme::Dark);
    open_window(default_settings());  // the light look back for the tests after this one
    EXPECT_FALSE(application_is_dark());
}

// The window's size and the line between the list and the form come back
// at the next start; a saved place that is not a geometry leaves the first
// start's.
TEST_F(MainWindowTest, TheWindowsPlaceAndSplitSurviveARestart) {
    const QSize first_size = window->size();
    window->resize(1100, 720);
    auto* splitter = widget<QSplitter>("center_splitter");
    ASSERT_NE(splitter, nullptr);
    splitter->setSizes({500, 560});
    const QList<int> sizes = splitter->sizes();
    button("exit_button")->click();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const AppSettings saved = load_settings(settings_path());
    EXPECT_FALSE(saved.window.geometry.empty());
    EXPECT_FALSE(saved.window.split.empty());

    open_window(saved);
    EXPECT_EQ(window->size(), QSize(1100, 720));
    EXPECT_EQ(widget<QSplitter>("center_splitter")->sizes(), sizes);

    AppSettings spoilt = saved;
    spoilt.window.geometry = "not a geometry";
    spoilt.window.split = "AAAA";
    open_window(spoilt);
    EXPECT_EQ(window->size(), first_size);
    EXPECT_EQ(widget<QSplitter>("center_splitter")->count(), 2);
}

// ---------------------------------------------------------------- closing

TEST_F(MainWindowTest, ClosingWhileIdleSavesWithoutAQuestion) {
    add_via_dialog(images({"a.jpg"}));
    include_check()->click();
    pick(combo("output_format_combo"), "JPG");
    button("exit_button")->click();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(dialogs.count(Kind::AskYesNo), 0);
    EXPECT_EQ(dialogs.count(Kind::ShowError), 0);
    ASSERT_TRUE(fs::exists(settings_path()));
    const AppSettings saved = load_settings(settings_path());
    EXPECT_TRUE(saved.include_subfolders);
    EXPECT_EQ(saved.conversion.output_format, OutputFormat::Jpg);
    EXPECT_TRUE(saved.input_paths.empty());  // the list is never saved

    // The next start shows what was saved.
    open_window(saved);
    EXPECT_TRUE(include_check()->isChecked());
    EXPECT_EQ(combo("output_format_combo")->currentText(), "JPG");
}

TEST_F(MainWindowTest, TitleBarCloseGoesThroughTheSameQuestion) {
    add_via_dialog(images({"a.jpg", "b.jpg"}));
    auto gate = start_held_at(1);
    dialogs.yes_no_answers.push_back(false);
    EXPECT_FALSE(window->close());  // the close event is ignored while a batch runs
    EXPECT_FALSE(window.isNull());
    EXPECT_EQ(dialogs.count(Kind::AskYesNo), 1);
    EXPECT_TRUE(window->is_running());
    gate->release();
    ASSERT_TRUE(wait_until_idle());

    EXPECT_TRUE(window->close());  // idle: closes at once
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(dialogs.count(Kind::AskYesNo), 1);
    EXPECT_TRUE(fs::exists(settings_path()));
}

TEST_F(MainWindowTest, ClosingDuringABatchAnsweredNoChangesNothing) {
    add_via_dialog(images({"a.jpg", "b.jpg"}));
    auto gate = start_held_at(1);
    dialogs.yes_no_answers.push_back(false);
    button("exit_button")->click();
    const auto questions = dialogs.calls_of(Kind::AskYesNo);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, "종료 확인");
    EXPECT_EQ(questions[0].text, "정말 종료하시겠습니까?");
    EXPECT_EQ(status_line(), "변환 시작");
    EXPECT_TRUE(button("cancel_button")->isEnabled());
    gate->release();
    ASSERT_TRUE(wait_until_idle());
    EXPECT_FALSE(window.isNull());
    EXPECT_EQ(statuses(), (std::vector<std::string>{"완료", "완료"}));  // not cancelled
    EXPECT_FALSE(fs::exists(settings_path()));
}

TEST_F(MainWindowTest, ClosingDuringABatchAnsweredYesClosesWhenTheFileIsDone) {
    add_via_dialog(images({"a.jpg", "b.jpg", "c.jpg"}));
    include_check()->click();  // disabled during the batch, so tick it first
    auto gate = start_held_at(1);
    dialogs.yes_no_answers.push_back(true);
    button("exit_button")->click();
    EXPECT_EQ(status_line(), "종료 준비 중: 현재 파일 완료를 기다립니다.");
    EXPECT_FALSE(button("cancel_button")->isEnabled());
    EXPECT_FALSE(window.isNull());

    // A later "no" does not withdraw the "yes".
    dialogs.yes_no_answers.push_back(false);
    button("exit_button")->click();
    EXPECT_EQ(dialogs.count(Kind::AskYesNo), 2);
    EXPECT_EQ(status_line(), "종료 준비 중: 현재 파일 완료를 기다립니다.");
    EXPECT_FALSE(button("cancel_button")->isEnabled());

    gate->release();
    ASSERT_TRUE(wait_until_idle());
    EXPECT_TRUE(window.isNull());
    const AppSettings saved = load_settings(settings_path());
    EXPECT_TRUE(saved.include_subfolders);
    // The current file was finished, the others never started.
    EXPECT_TRUE(fs::exists(dir / "photos" / "converted" / "a.webp"));
    EXPECT_FALSE(fs::exists(dir / "photos" / "converted" / "b.webp"));
}

TEST_F(MainWindowTest, BatchEndingWhileTheCloseQuestionIsOpenStillCloses) {
    add_via_dialog(images({"a.jpg", "b.jpg"}));
    auto gate = start_held_at(1);
    // While the question is open the poll goes on; let the batch end there.
    dialogs.on_question = [&] {
        gate->release();
        ASSERT_TRUE(wait_until_idle());
    };
    dialogs.yes_no_answers.push_back(true);
    button("exit_button")->click();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    EXPECT_TRUE(fs::exists(settings_path()));
}

// A close asked about during one batch has no say over the next one.
TEST_F(MainWindowTest, ANewBatchForgetsAnEarlierCloseQuestion) {
    add_via_dialog(images({"a.jpg"}));
    auto gate = start_held_at(1);
    dialogs.yes_no_answers.push_back(false);
    button("exit_button")->click();
    gate->release();
    ASSERT_TRUE(wait_until_idle());
    ASSERT_FALSE(window.isNull());
    on_worker_start = nullptr;
    dialogs.choice_answers.push_back(1);  // the converted file again
    button("start_button")->click();
    EXPECT_TRUE(window->is_running());
    ASSERT_TRUE(wait_until_idle());
    EXPECT_FALSE(window.isNull());
    EXPECT_EQ(status_line().rfind("완료: 성공 1, 실패 0, 건너뜀 0, ", 0), 0u) << status_line();
}

TEST_F(MainWindowTest, SaveFailureShowsTheBoxAndClosesAnyway) {
    write_file(dir / "blocker", "a file where the settings folder should be");
    MainWindow::Seams blocked = seams();
    blocked.settings_path = dir / "blocker" / "settings.json";
    open_window(default_settings(), std::move(blocked));
    button("exit_button")->click();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const auto errors = dialogs.calls_of(Kind::ShowError);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].title, "저장 오류");
    EXPECT_FALSE(errors[0].text.isEmpty());
    EXPECT_TRUE(window.isNull());
}

TEST_F(MainWindowTest, InvalidFormValueAtClosingKeepsThePreviousValueAndSavesTheRest) {
    AppSettings loaded = default_settings();
    loaded.conversion.resolution.preset = ResolutionPreset::Custom;
    loaded.conversion.resolution.max_width = 1234;
    loaded.output_folder_mode = OutputFolderMode::Custom;
    loaded.custom_output_folder = "/previous/out";
    loaded.conversion.keep_metadata = true;
    open_window(loaded);
    type_into(entry("max_width_entry"), "");
    type_into(entry("max_height_entry"), "777");
    pick(combo("output_format_combo"), "PNG");
    entry("custom_output_entry")->clear();  // custom mode without a folder

    button("exit_button")->click();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(dialogs.count(Kind::ShowError), 0);
    const AppSettings saved = load_settings(settings_path());
    EXPECT_EQ(saved.conversion.resolution.max_width, 1234);  // kept
    EXPECT_EQ(saved.conversion.resolution.max_height, 777);  // saved
    EXPECT_EQ(saved.conversion.output_format, OutputFormat::Png);
    EXPECT_EQ(saved.output_folder_mode, OutputFolderMode::Custom);
    EXPECT_EQ(saved.custom_output_folder, "/previous/out");
    EXPECT_TRUE(saved.conversion.keep_metadata);  // saved back as loaded
}

// ---------------------------------------------------------------- preview

// Selecting opens nothing; once 미리보기 has opened the preview it follows
// the selection, showing the first selected file.
TEST_F(MainWindowTest, SelectingOpensNoPreviewButAnOpenOneFollows) {
    add_via_dialog(images({"a.jpg", "b.png"}));
    set_label("status_label", "marker");
    select_rows({1});
    EXPECT_TRUE((preview_window() == nullptr));
    EXPECT_EQ(status_line(), "marker");
    EXPECT_TRUE(button("preview_button")->isEnabled());

    open_preview();
    ASSERT_FALSE((preview_window() == nullptr));
    EXPECT_TRUE(preview_window()->isVisible());
    EXPECT_EQ(status_line(), "미리보기: b.png");
    ASSERT_TRUE(preview()->result() != nullptr);
    EXPECT_EQ(preview()->result()->path, files()->selected_paths()[0]);

    select_rows({0});  // rows 1 and 2: the first selected path is shown
    EXPECT_EQ(status_line(), "미리보기: a.jpg");
    EXPECT_EQ(preview()->result()->path.filename(), "a.jpg");
    table()->clearSelection();  // nothing selected: the last preview stays
    EXPECT_EQ(preview()->result()->path.filename(), "a.jpg");
    select_rows({1});
    EXPECT_EQ(preview()->result()->path.filename(), "b.png");
}

// 미리보기, a double-click on a row and Space in the table each open the
// preview of the selected file; Space leaves the selection as it was, and
// Esc in the table closes the open preview.
TEST_F(MainWindowTest, PreviewOpensFromTheButtonADoubleClickOrSpace) {
    add_via_dialog(images({"a.jpg", "b.png", "c.webp"}));
    const struct {
        const char* way;
        int row;
    } ways[] = {{"button", 2}, {"double_click", 1}, {"space", 0}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.way);
        table()->clearSelection();
        select_rows({way.row});
        ASSERT_TRUE((preview_window() == nullptr));
        const std::string way_name = way.way;
        if (way_name == "button") {
            button("preview_button")->click();
        } else if (way_name == "double_click") {
            double_click_row(way.row);
        } else {
            EXPECT_TRUE(press_in_table(Qt::Key_Space));
        }
        ASSERT_FALSE((preview_window() == nullptr));
        ASSERT_TRUE(preview()->result() != nullptr);
        EXPECT_EQ(preview()->result()->path, files()->paths()[static_cast<std::size_t>(way.row)]);
        EXPECT_EQ(files()->selected_rows(), (std::vector<int>{way.row}));

        // Esc is claimed from the window's shortcuts while a preview is open.
        QPointer<PreviewPanel> open = preview_window();
        EXPECT_TRUE(press_in_table(Qt::Key_Escape));
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(open.isNull());
    }
    // With no preview, Esc is left to the window; with nothing selected,
    // Space is the table's own and opens nothing.
    EXPECT_FALSE(press_in_table(Qt::Key_Escape));
    table()->clearSelection();
    EXPECT_FALSE(press_in_table(Qt::Key_Space));
    EXPECT_TRUE((preview_window() == nullptr));
}

// Walking down the table with the arrow key while a preview computes queues
// no preview per row passed: the row being computed finishes or is dropped,
// the rows passed over are never started, and the row where the keys stop
// is the one shown. The worker is held at the start of the first row's
// preview until the keys have been pressed.
TEST_F(MainWindowTest, ArrowKeysThroughTheTableComputeOnlyWhereTheyStop) {
    add_via_dialog(images({"a.jpg", "b.png", "c.webp", "d.jpg"}));
    QTreeView* tree = table();
    tree->setCurrentIndex(tree->model()->index(0, 0));
    open_preview();
    ASSERT_EQ(preview()->result()->path.filename(), "a.jpg");

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::uint64_t> started;
    bool open = false;
    set_preview_stage_hook([&](std::uint64_t id, PreviewWorker::Stage stage) {
        if (stage != PreviewWorker::Stage::Started) return;
        std::unique_lock lock(mutex);
        started.push_back(id);
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
    });
    const auto press_down = [&] {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QApplication::sendEvent(tree, &press);
    };
    press_down();
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !started.empty(); });
    }
    press_down();
    press_down();
    EXPECT_EQ(files()->selected_paths(), (std::vector<fs::path>{dir / "photos" / "d.jpg"}));
    {
        std::lock_guard lock(mutex);
        open = true;
    }
    changed.notify_all();
    ASSERT_TRUE(wait_until([this] { return !preview_window()->is_computing(); }));
    set_preview_stage_hook(nullptr);

    // b.png was started; c.webp never was; d.jpg was asked last and is shown.
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[1], started[0] + 2);
    EXPECT_EQ(preview()->result()->path.filename(), "d.jpg");
    EXPECT_EQ(status_line(), "미리보기: d.jpg");
}

TEST_F(MainWindowTest, WatchedValuesRefreshAnOpenPreviewTheOutputFolderDoesNot) {
    add_via_dialog(images({"a.jpg"}));
    // Every control of the form on, so that the user can reach each.
    pick(combo("resolution_combo"), "사용자 지정");
    pick(combo("quality_combo"), "사용자 지정");
    select_rows({0});
    open_preview();
    ASSERT_NE(preview_window(), nullptr);

    set_label("status_label", "marker");
    choose_output_folder("/somewhere");
    check("preserve_structure_check")->click();
    check("skip_larger_check")->click();
    EXPECT_EQ(status_line(), "marker");

    pick(combo("output_format_combo"), "JPG");
    EXPECT_EQ(status_line(), "미리보기: a.jpg");
    EXPECT_EQ(preview()->result()->output_format, OutputFormat::Jpg);

    // Every watched control refreshes: a pick (also of the item shown) and a
    // tick at once.
    int watched = 0;
    auto refreshed = [&] {
        const bool hit = status_line() == "미리보기: a.jpg";
        set_label("status_label", "marker");
        return hit;
    };
    set_label("status_label", "marker");
    for (const char* name :
         {"mode_combo", "resolution_combo", "quality_combo", "output_format_combo"}) {
        SCOPED_TRACE(name);
        const QByteArray shown = combo(name)->currentText().toUtf8();
        pick(combo(name), shown.constData());
        watched += refreshed();
    }
    // The long side last: ticked, it turns the aspect check box off.
    for (const char* name :
         {"keep_aspect_check", "upscale_check", "keep_metadata_check", "long_side_mode_check"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(check(name)->isEnabled());
        check(name)->click();
        watched += refreshed();
    }
    // The typed entries refresh once the typing pauses, not at each keystroke.
    for (const char* name :
         {"max_width_entry", "max_height_entry", "long_side_entry", "quality_value_entry"}) {
        SCOPED_TRACE(name);
        type_into(entry(name), entry(name)->text().toStdString());
        EXPECT_EQ(status_line(), "marker");
        EXPECT_TRUE(preview_refresh_pending());
        wait_for_typing_refresh();
        watched += refreshed();
    }
    EXPECT_EQ(watched, 12);
}

TEST_F(MainWindowTest, TypingRefreshesOnceWhenTheKeystrokesPause) {
    add_via_dialog(images({"a.jpg"}));
    select_rows({0});
    open_preview();
    ASSERT_NE(preview()->result(), nullptr);
    pick(combo("resolution_combo"), "사용자 지정");
    settle_preview();
    set_label("status_label", "marker");

    // Five keystrokes (the old text erased, then "3200"): nothing is
    // computed while they come.
    type_into(entry("max_width_entry"), "3200");
    EXPECT_EQ(status_line(), "marker");
    ASSERT_TRUE(preview_refresh_pending());

    // The pause ends in one refresh that shows the last value.
    wait_for_typing_refresh();
    EXPECT_EQ(status_line(), "미리보기: a.jpg");

    // A list choice refreshes at once and takes a waiting typing refresh with it.
    type_into(entry("max_width_entry"), "64");
    ASSERT_TRUE(preview_refresh_pending());
    pick(combo("output_format_combo"), "PNG");
    EXPECT_FALSE(preview_refresh_pending());
    EXPECT_EQ(preview()->result()->output_format, OutputFormat::Png);
    EXPECT_EQ(preview()->result()->output_resolution.width, 64);
}

TEST_F(MainWindowTest, InvalidWatchedValueReportsInTheStatusLineAndKeepsThePreview) {
    add_via_dialog(images({"a.jpg"}));
    select_rows({0});
    open_preview();
    ASSERT_NE(preview()->result(), nullptr);
    pick(combo("resolution_combo"), "사용자 지정");
    type_into(entry("max_width_entry"), "");
    wait_for_typing_refresh();
    EXPECT_EQ(status_line(), "미리보기 실패: 값을 입력하세요.");
    EXPECT_NE(preview()->result(), nullptr);
}

TEST_F(MainWindowTest, DeletedPreviewedFileReportsTheLoaderMessage) {
    const auto paths = images({"a.jpg"});
    add_via_dialog(paths);
    select_rows({0});
    open_preview();
    fs::remove(paths[0]);
    pick(combo("output_format_combo"), "PNG");
    EXPECT_TRUE(QString::fromStdString(status_line()).startsWith(q("미리보기 실패: ")))
        << status_line();
    EXPECT_NE(status_line().find(path_text(paths[0])), std::string::npos) << status_line();
}

// Every way of opening the preview reads the form first: an invalid value
// is told in the "설정 오류" box and opens nothing. An open preview that
// follows the selection tells it in the status line instead.
TEST_F(MainWindowTest, OpeningThePreviewChecksTheFormFirst) {
    add_via_dialog(images({"a.jpg", "b.jpg"}));
    entry("long_side_entry")->setText("x");
    select_rows({0});

    window->show_preview();  // as the button gives it
    double_click_row(0);
    press_in_table(Qt::Key_Space);
    const auto errors = dialogs.calls_of(Kind::ShowError);
    ASSERT_EQ(errors.size(), 3u);
    for (const auto& error : errors) {
        EXPECT_EQ(error.title, "설정 오류");
        EXPECT_EQ(error.text, "1 이상의 숫자만 입력할 수 있습니다.");
    }
    EXPECT_TRUE((preview_window() == nullptr));

    entry("long_side_entry")->setText("100");
    open_preview();
    EXPECT_EQ(status_line(), "미리보기: a.jpg");

    // Open, with the same bad value: the status line tells, no box.
    entry("long_side_entry")->setText("x");
    table()->clearSelection();
    select_rows({1});
    EXPECT_FALSE((preview_window() == nullptr));
    EXPECT_EQ(status_line(), "미리보기 실패: 1 이상의 숫자만 입력할 수 있습니다.");
    EXPECT_EQ(dialogs.count(Kind::ShowError), 3);
}

// A preview the user has closed stays closed: a selection opens nothing, a
// change of the form neither; 미리보기 opens a new one.
TEST_F(MainWindowTest, ClosedPreviewStaysClosedUntilAskedAgain) {
    add_via_dialog(images({"a.jpg", "b.jpg"}));
    select_rows({0});
    open_preview();
    QPointer<PreviewPanel> first = preview_window();
    ASSERT_FALSE(first.isNull());
    first->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());

    set_label("status_label", "marker");
    pick(combo("output_format_combo"), "JPG");  // no window: nothing opens
    table()->clearSelection();
    select_rows({1});
    EXPECT_EQ(status_line(), "marker");
    EXPECT_TRUE((preview_window() == nullptr));

    open_preview();
    ASSERT_FALSE((preview_window() == nullptr));
    EXPECT_EQ(status_line(), "미리보기: b.jpg");
}

TEST_F(MainWindowTest, ClosingTheMainWindowClosesThePreview) {
    add_via_dialog(images({"a.jpg"}));
    select_rows({0});
    open_preview();
    QPointer<PreviewPanel> preview = preview_window();
    ASSERT_FALSE(preview.isNull());
    button("exit_button")->click();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    EXPECT_TRUE(preview.isNull());
}

// Deleting the window (as the program's end does, without closing) takes
// what it started with it: the preview window, a typing refresh still
// waiting and a file check under way; none of them calls back afterwards,
// and nothing is saved.
TEST_F(MainWindowTest, DeletingTheWindowTakesItsWorkWithIt) {
    add_via_dialog(images({"a.jpg"}));
    pick(combo("resolution_combo"), "사용자 지정");
    select_rows({0});
    open_preview();
    QPointer<PreviewPanel> preview = preview_window();
    ASSERT_FALSE(preview.isNull());
    type_into(entry("max_width_entry"), "320");
    ASSERT_TRUE(preview_refresh_pending());
    dialogs.file_answers.push_back(images({"b.jpg", "c.jpg"}));
    button("add_files_button")->click();
    ASSERT_TRUE(window->is_checking());

    delete window.data();
    EXPECT_TRUE(window.isNull());
    EXPECT_TRUE(preview.isNull());
    // Past the typing pause and the check's polls: whatever was pending went too.
    wait_until([] { return false; }, PREVIEW_TYPING_SETTLE_MS + 4 * POLL_INTERVAL_MS);
    EXPECT_FALSE(fs::exists(settings_path()));
}

// ---------------------------------------------------------------- results of a batch

// A real batch with one file damaged after it was listed: the converted
// rows show their output's bytes and share saved as the files on disk give
// them, the failed row keeps its reason for the tooltip and, while it alone
// is selected, the status bar; the total saved stands beside the counts.
// "자동 (화질 유지)": the row shows the quality each file got beside its size,
// the one its log line names.
TEST_F(MainWindowTest, TheAutomaticQualityShowsInTheRow) {
    const auto paths = images({"a.jpg"});
    add_via_dialog(paths);
    pick(combo("quality_combo"), "자동 (화질 유지)");
    button("start_button")->click();
    ASSERT_TRUE(wait_until_idle());
    ASSERT_EQ(statuses(), (std::vector<std::string>{"완료"}));
    const std::string log = test::read_text(dir / "logs" / "tarnwick.log");
    const std::size_t at = log.find("(auto quality ");
    ASSERT_NE(at, std::string::npos) << log;
    const int quality = std::stoi(log.substr(at + std::string("(auto quality ").size()));
    const fs::path output = paths[0].parent_path() / "converted" / "a.webp";
    ASSERT_TRUE(fs::exists(output));
    EXPECT_EQ(cell(0, kOutput).toStdString(),
              format_file_size(static_cast<std::int64_t>(fs::file_size(output))) + " (화질 " +
                  std::to_string(quality) + ")");
}

TEST_F(MainWindowTest, MixedBatchShowsEachResultAndTheTotal) {
    const auto paths = images({"a.jpg", "b.png", "c.jpg"});
    add_via_dialog(paths);
    write_file(paths[1], "damaged after it was listed");
    button("start_button")->click();
    ASSERT_TRUE(wait_until_idle());
    ASSERT_EQ(statuses(), (std::vector<std::string>{"완료", "실패", "완료"}));
    EXPECT_EQ(counts(), "성공 2 | 실패 1 | 건너뜀 0 | 전체 3");
    EXPECT_EQ(progress_bar()->text(), "100%");

    std::int64_t originals = 0, outputs = 0;
    for (const int row : {0, 2}) {
        SCOPED_TRACE(row);
        const fs::path source = paths[static_cast<std::size_t>(row)];
        const fs::path output =
            source.parent_path() / "converted" / (source.stem().string() + ".webp");
        ASSERT_TRUE(fs::exists(output));
        const auto original_size = static_cast<std::int64_t>(fs::file_size(source));
        const auto output_size = static_cast<std::int64_t>(fs::file_size(output));
        EXPECT_EQ(cell(row, kOutput).toStdString(), format_file_size(output_size));
        EXPECT_EQ(cell(row, kReduction).toStdString(),
                  format_reduction(*reduction_rate(original_size, output_size)));
        EXPECT_EQ(tooltip(row, kStatus), "");
        originals += original_size;
        outputs += output_size;
    }
    EXPECT_EQ(cell(1, kOutput), "");
    EXPECT_EQ(cell(1, kReduction), "");
    const QString reason_text = tooltip(1, kStatus);
    // A plain sentence first (text in a PNG is no image the program reads),
    // then the detail the log keeps for the file.
    const QStringList lines = reason_text.split('\n');
    ASSERT_EQ(lines.size(), 2) << reason_text.toStdString();
    const QString reason = lines[0];
    EXPECT_EQ(reason, "지원하지 않는 형식의 파일입니다.");
    EXPECT_TRUE(lines[1].contains("b.png")) << reason_text.toStdString();
    EXPECT_NE(test::read_text(dir / "logs" / "tarnwick.log").find(lines[1].toStdString()),
              std::string::npos);

    ASSERT_FALSE(savings().empty());
    EXPECT_EQ(savings(), savings_text(originals, outputs));
    EXPECT_EQ(label("savings_label")->text().toStdString(), savings());

    // The status bar follows the selection: exactly the failed row, nothing else.
    EXPECT_EQ(status_bar(), "");
    select_rows({1});
    EXPECT_EQ(status_bar(), "b.png: " + reason);
    select_rows({0});  // now two rows
    EXPECT_EQ(status_bar(), "");
    table()->clearSelection();
    select_rows({2});
    EXPECT_EQ(status_bar(), "");
    table()->clearSelection();
    select_rows({1});
    EXPECT_EQ(status_bar(), "b.png: " + reason);

    // Converting all again starts with every result cleared.
    write_image(paths[1], "PNG", 64, 48);
    dialogs.choice_answers.push_back(1);
    auto gate = start_held_at(1);
    EXPECT_EQ(status_bar(), "");
    EXPECT_EQ(savings(), "");
    EXPECT_EQ(column_texts(kOutput), (std::vector<std::string>{"", "", ""}));
    EXPECT_EQ(column_texts(kReduction), (std::vector<std::string>{"", "", ""}));
    EXPECT_EQ(tooltip(1, kStatus), "");
    gate->release();
    ASSERT_TRUE(wait_until_idle());
    EXPECT_EQ(statuses(), (std::vector<std::string>{"완료", "완료", "완료"}));
    EXPECT_NE(cell(1, kOutput), "");
}

// The same through events made by hand, with exact figures: a skipped file
// leaves its result cells empty, a worker's reduction_rate is shown as it
// is, and a batch whose outputs grew says so.
TEST_F(MainWindowTest, ResultEventsFillTheCellsAndTheTotal) {
    const auto paths = images({"a.jpg", "b.jpg", "c.jpg", "d.jpg"});
    add_via_dialog(paths);
    auto converted = [&](int index, std::int64_t original, std::int64_t output,
                         std::optional<double> rate, int success, int failure, int skipped) {
        ConversionResult result;
        result.input_path = paths[static_cast<std::size_t>(index - 1)];
        result.output_path = dir / "out" / ("f" + std::to_string(index) + ".webp");
        result.original_size = original;
        result.output_size = output;
        result.reduction_rate = rate;
        result.status = ProcessingStatus::Done;
        return WorkerEvent{.kind = WorkerEventType::Success,
                           .index = index,
                           .total = 4,
                           .path = result.input_path,
                           .result = result,
                           .success = success,
                           .failure = failure,
                           .skipped = skipped};
    };
    ConversionResult failed;
    failed.status = ProcessingStatus::Failed;
    failed.error_message = "Cannot identify image file: /photos/c.jpg";

    start_scripted_batch();
    feed({.kind = WorkerEventType::Start, .total = 4});
    feed(converted(1, 10000, 2880, 71.2, 1, 0, 0));
    feed(converted(2, 1000, 2252, std::nullopt, 2, 0, 0));
    feed({.kind = WorkerEventType::Error,
          .index = 3,
          .total = 4,
          .path = paths[2],
          .result = failed,
          .success = 2,
          .failure = 1});
    feed({.kind = WorkerEventType::Skipped,
          .index = 4,
          .total = 4,
          .path = paths[3],
          .success = 2,
          .failure = 1,
          .skipped = 1});
    EXPECT_EQ(savings(), "");  // only the end of the batch tells
    EXPECT_TRUE(window->is_running());
    feed({.kind = WorkerEventType::Finished,
          .total = 4,
          .success = 2,
          .failure = 1,
          .skipped = 1,
          .percent = 100.0,
          .elapsed = 3.0});
    EXPECT_FALSE(window->is_running());  // the batch ends with its Finished
    end_scripted_batch();

    EXPECT_EQ(statuses(), (std::vector<std::string>{"완료", "완료", "실패", "건너뜀"}));
    EXPECT_EQ(column_texts(kOutput), (std::vector<std::string>{"2.8 KB", "2.2 KB", "", ""}));
    // Without the worker's figure the share comes from the two sizes.
    EXPECT_EQ(column_texts(kReduction), (std::vector<std::string>{"71.2%", "-125.2%", "", ""}));
    EXPECT_EQ(tooltip(2, 0), "Cannot identify image file: /photos/c.jpg");
    EXPECT_EQ(tooltip(3, 0), "");
    // 11,000 bytes in, 5,132 out.
    EXPECT_EQ(savings(), "총 5.7 KB 절약 (53.3%)");
    EXPECT_EQ(counts(), "성공 2 | 실패 1 | 건너뜀 1 | 전체 4");

    // The next batch counts afresh: here its outputs grew.
    start_scripted_batch();
    feed({.kind = WorkerEventType::Start, .total = 1});
    EXPECT_EQ(savings(), "");
    feed(converted(1, 24576, 25805, std::nullopt, 1, 0, 0));
    feed({.kind = WorkerEventType::Finished, .total = 1, .success = 1, .percent = 100.0});
    EXPECT_EQ(savings(), "총 1.2 KB 증가 (-5.0%)");
    end_scripted_batch();

    // Nothing converted, nothing to total.
    start_scripted_batch();
    feed({.kind = WorkerEventType::Start, .total = 1});
    feed({.kind = WorkerEventType::Error,
          .index = 1,
          .total = 1,
          .path = paths[0],
          .result = failed,
          .failure = 1});
    feed({.kind = WorkerEventType::Finished, .total = 1, .failure = 1, .percent = 100.0});
    EXPECT_EQ(savings(), "");
    end_scripted_batch();

    // A list change resets the counts line, and the total with it.
    start_scripted_batch();
    feed({.kind = WorkerEventType::Start, .total = 1});
    feed(converted(1, 2000, 500, 75.0, 1, 0, 0));
    feed({.kind = WorkerEventType::Finished, .total = 1, .success = 1, .percent = 100.0});
    end_scripted_batch();
    ASSERT_EQ(savings(), "총 1.5 KB 절약 (75.0%)");
    select_rows({3});
    button("delete_button")->click();
    EXPECT_EQ(savings(), "");
}

// The time left, from a clock the test moves: nothing until two files are
// done, then the mean time per finished file times the files still to do.
TEST_F(MainWindowTest, ProgressBarShowsThePercentageAndTheTimeLeft) {
    double now = 100.0;
    MainWindow::Seams timed = seams();
    timed.batch_clock = [&now] { return now; };
    open_window(default_settings(), std::move(timed));
    EXPECT_TRUE(progress_bar()->isTextVisible());
    EXPECT_EQ(progress_bar()->text(), "0%");
    add_via_dialog(images({"a.jpg"}));
    struct Step {
        double at;
        WorkerEvent event;
        const char* text;
    } steps[] = {
        {100.0, {.kind = WorkerEventType::Start, .total = 10}, "0%"},
        {100.5, {.kind = WorkerEventType::Progress, .index = 1, .total = 10}, "0%"},
        {110.0,
         {.kind = WorkerEventType::Success, .index = 1, .total = 10, .success = 1, .percent = 10.0},
         "10%"},
        // Two done in 20 s: 10 s each, 8 to go.
        {120.0,
         {.kind = WorkerEventType::Error,
          .index = 2,
          .total = 10,
          .success = 1,
          .failure = 1,
          .percent = 20.0},
         "20% · 남은 시간 약 1분 20초"},
        {125.0,
         {.kind = WorkerEventType::Progress,
          .index = 3,
          .total = 10,
          .success = 1,
          .failure = 1,
          .percent = 20.0},
         "20% · 남은 시간 약 1분 40초"},
        {190.0,
         {.kind = WorkerEventType::Skipped,
          .index = 9,
          .total = 10,
          .success = 7,
          .failure = 1,
          .skipped = 1,
          .percent = 90.0},
         "90% · 남은 시간 약 10초"},
        {200.0,
         {.kind = WorkerEventType::Success,
          .index = 10,
          .total = 10,
          .success = 8,
          .failure = 1,
          .skipped = 1,
          .percent = 100.0},
         "100%"},
        {200.0,
         {.kind = WorkerEventType::Finished,
          .total = 10,
          .success = 8,
          .failure = 1,
          .skipped = 1,
          .percent = 100.0,
          .elapsed = 100.0},
         "100%"},
    };
    start_scripted_batch();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.text);
        now = step.at;
        feed(step.event);
        EXPECT_EQ(progress_bar()->text().toStdString(), step.text);
    }
    end_scripted_batch();
    // A batch cancelled halfway keeps its percentage, not a time left.
    start_scripted_batch();
    now = 0.0;
    feed({.kind = WorkerEventType::Start, .total = 4});
    now = 20.0;
    feed({.kind = WorkerEventType::Success, .index = 2, .total = 4, .success = 2, .percent = 50.0});
    ASSERT_EQ(progress_bar()->text(), "50% · 남은 시간 약 20초");
    feed({.kind = WorkerEventType::Cancelled, .total = 4, .success = 2, .percent = 50.0});
    feed({.kind = WorkerEventType::Finished, .total = 4, .success = 2, .percent = 50.0});
    EXPECT_EQ(progress_bar()->text(), "50%");
    end_scripted_batch();
}

struct RemainingCase {
    const char* label;
    double seconds;
    const char* text;
};

class RemainingTimeTextTest : public ::testing::TestWithParam<RemainingCase> {};

TEST_P(RemainingTimeTextTest, SecondsMinutesOrHours) {
    EXPECT_EQ(remaining_time_text(GetParam().seconds), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemainingTimeTextTest,
    ::testing::Values(RemainingCase{"under_a_minute", 45.0, "남은 시간 약 45초"},
                      RemainingCase{"rounded_to_the_second", 44.6, "남은 시간 약 45초"},
                      RemainingCase{"never_zero", 0.2, "남은 시간 약 1초"},
                      RemainingCase{"last_second_of_a_minute", 59.4, "남은 시간 약 59초"},
                      RemainingCase{"rounds_up_to_a_minute", 59.6, "남은 시간 약 1분"},
                      RemainingCase{"minutes_and_seconds", 80.0, "남은 시간 약 1분 20초"},
                      RemainingCase{"whole_minutes", 600.0, "남은 시간 약 10분"},
                      RemainingCase{"just_under_an_hour", 3599.0, "남은 시간 약 59분 59초"},
                      RemainingCase{"an_hour", 3600.0, "남은 시간 약 1시간"},
                      RemainingCase{"hours_and_minutes", 3900.0, "남은 시간 약 1시간 5분"},
                      RemainingCase{"minutes_rounded", 3929.0, "남은 시간 약 1시간 5분"},
                      RemainingCase{"minutes_rounded_up", 3931.0, "남은 시간 약 1시간 6분"},
                      RemainingCase{"many_hours", 26.5 * 3600, "남은 시간 약 26시간 30분"}),
    [](const auto& info) { return std::string(info.param.label); });

struct EstimateCase {
    const char* label;
    double elapsed;
    int done, total;
    std::optional<double> expected;
};

class EstimateRemainingTest : public ::testing::TestWithParam<EstimateCase> {};

TEST_P(EstimateRemainingTest, FromTheTimePerFinishedFile) {
    const EstimateCase& c = GetParam();
    EXPECT_EQ(estimate_remaining_seconds(c.elapsed, c.done, c.total), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, EstimateRemainingTest,
                         ::testing::Values(EstimateCase{"nothing_done", 5.0, 0, 10, std::nullopt},
                                           EstimateCase{"one_done", 5.0, 1, 10, std::nullopt},
                                           EstimateCase{"two_done", 20.0, 2, 10, 80.0},
                                           EstimateCase{"uneven", 10.0, 4, 7, 7.5},
                                           EstimateCase{"last_to_go", 90.0, 9, 10, 10.0},
                                           EstimateCase{"all_done", 100.0, 10, 10, std::nullopt},
                                           EstimateCase{"instant", 0.0, 3, 10, 0.0},
                                           EstimateCase{"clock_went_back", -1.0, 3, 10,
                                                        std::nullopt}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------- files an add left out

TEST_F(MainWindowTest, ErrorsOfAnAddCanBeListed) {
    EXPECT_EQ(button("show_errors_button")->text(), "오류 보기");
    EXPECT_TRUE(button("show_errors_button")->isHidden());
    const auto listed = images({"a.jpg"});
    add_via_dialog(listed);
    EXPECT_TRUE(button("show_errors_button")->isHidden());

    write_file(dir / "broken.jpg", "no image here");
    write_file(dir / "layers.psd", "8BPS");
    const auto fresh = images({"b.jpg"});
    add_via_dialog({dir / "broken.jpg", dir / "layers.psd", listed[0], fresh[0]});
    EXPECT_EQ(toolbar_status(), "파일 1개 추가, 중복 1개 제외, 지원 안 함 1개 제외, 오류 1개");
    ASSERT_FALSE(button("show_errors_button")->isHidden());

    button("show_errors_button")->click();
    const auto calls = dialogs.calls_of(Kind::ShowFileProblems);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].title, "추가하지 못한 파일");
    EXPECT_EQ(calls[0].text, "파일 3개를 목록에 추가하지 못했습니다.");
    const std::string loader_message = check_file(dir / "broken.jpg").error;
    ASSERT_FALSE(loader_message.empty());
    auto text = [](const fs::path& path) { return QString::fromStdString(path_text(path)); };
    EXPECT_EQ(calls[0].problems,
              (std::vector<FileProblem>{
                  {text(dir / "layers.psd"), q("지원하지 않는 파일")},
                  {text(listed[0]), q("이미 목록에 있음")},
                  {text(dir / "broken.jpg"), q("읽을 수 없음: ") + q(loader_message.c_str())}}));

    // A cancelled dialog changes nothing, the report and its button included.
    button("add_files_button")->click();
    EXPECT_FALSE(button("show_errors_button")->isHidden());

    // Files left out without an error: the counts say it all.
    add_via_dialog({dir / "layers.psd", listed[0]});
    EXPECT_EQ(toolbar_status(), "파일 0개 추가, 중복 1개 제외, 지원 안 함 1개 제외");
    EXPECT_TRUE(button("show_errors_button")->isHidden());

    // Any other list command replaces the report, and the button goes with it.
    for (const char* command : {"delete", "clear"}) {
        SCOPED_TRACE(command);
        add_via_dialog({dir / "broken.jpg", images({"c.jpg"})[0]});
        ASSERT_FALSE(button("show_errors_button")->isHidden());
        if (std::string(command) == "delete") {
            select_rows({0});
            button("delete_button")->click();
        } else {
            button("clear_button")->click();
        }
        EXPECT_TRUE(button("show_errors_button")->isHidden());
    }
    EXPECT_EQ(dialogs.count(Kind::ShowFileProblems), 1);
}

// ---------------------------------------------------------------- opening the results

TEST_F(MainWindowTest, OutputFolderAndLogOpenAfterABatch) {
    EXPECT_EQ(button("open_output_button")->text(), "출력 폴더 열기");
    EXPECT_EQ(button("open_log_button")->text(), "로그 보기");
    EXPECT_FALSE(button("open_output_button")->isEnabled());  // no batch yet
    EXPECT_FALSE(button("open_log_button")->isEnabled());
    window->open_output_folder();
    window->open_log();
    EXPECT_EQ(dialogs.count(Kind::OpenWithDesktop), 0);

    const auto paths = images({"a.jpg", "b.jpg"});
    add_via_dialog(paths);
    auto gate = start_held_at(1);
    EXPECT_FALSE(button("open_output_button")->isEnabled());
    EXPECT_FALSE(button("open_log_button")->isEnabled());
    gate->release();
    ASSERT_TRUE(wait_until_idle());
    ASSERT_TRUE(button("open_output_button")->isEnabled());
    ASSERT_TRUE(button("open_log_button")->isEnabled());

    button("open_output_button")->click();
    button("open_log_button")->click();
    auto opened = dialogs.calls_of(Kind::OpenWithDesktop);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].text.toStdString(), path_text(resolve_path(dir / "photos" / "converted")));
    EXPECT_EQ(opened[1].text.toStdString(), path_text(resolve_path(dir / "logs" / "tarnwick.log")));
    EXPECT_EQ(dialogs.count(Kind::ShowError), 0);

    // The desktop could not open it: say so.
    dialogs.desktop_opens = false;
    button("open_output_button")->click();
    button("open_log_button")->click();
    auto errors = dialogs.calls_of(Kind::ShowError);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].title, "열기 오류");
    EXPECT_EQ(
        errors[0].text.toStdString(),
        "출력 폴더를 열 수 없습니다.\n" + path_text(resolve_path(dir / "photos" / "converted")));
    EXPECT_EQ(
        errors[1].text.toStdString(),
        "로그 파일을 열 수 없습니다.\n" + path_text(resolve_path(dir / "logs" / "tarnwick.log")));

    // Gone since the batch: an error, nothing handed to the desktop, and the
    // button goes off.
    dialogs.desktop_opens = true;
    fs::remove_all(dir / "photos" / "converted");
    button("open_output_button")->click();
    errors = dialogs.calls_of(Kind::ShowError);
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[2].text.toStdString(),
              "출력 폴더가 없습니다.\n" + path_text(resolve_path(dir / "photos" / "converted")));
    EXPECT_EQ(dialogs.count(Kind::OpenWithDesktop), 4);
    EXPECT_FALSE(button("open_output_button")->isEnabled());
    EXPECT_TRUE(button("open_log_button")->isEnabled());
}

// Nothing converted beside the sources: no folder to open, the log still.
// With a custom output folder, that folder, whatever subfolder a file went to.
TEST_F(MainWindowTest, OutputFolderToOpenFollowsTheOutputChoice) {
    const auto paths = images({"a.jpg"});
    add_via_dialog(paths);
    write_file(paths[0], "damaged after it was listed");
    button("start_button")->click();
    ASSERT_TRUE(wait_until_idle());
    ASSERT_EQ(statuses(), (std::vector<std::string>{"실패"}));
    EXPECT_FALSE(button("open_output_button")->isEnabled());
    EXPECT_TRUE(button("open_log_button")->isEnabled());

    write_image(paths[0], "JPEG", 64, 48);
    write_image(dir / "photos" / "deep" / "b.jpg", "JPEG", 64, 48);
    add_via_dialog({dir / "photos" / "deep" / "b.jpg"});
    choose_output_folder(dir / "out");
    check("preserve_structure_check")->setChecked(true);
    button("start_button")->click();
    ASSERT_TRUE(wait_until_idle());
    ASSERT_EQ(statuses(), (std::vector<std::string>{"완료", "완료"}));
    ASSERT_TRUE(button("open_output_button")->isEnabled());
    button("open_output_button")->click();
    const auto opened = dialogs.calls_of(Kind::OpenWithDesktop);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].text.toStdString(), path_text(resolve_path(dir / "out")));
}

// ---------------------------------------------------------------- keyboard

TEST_F(MainWindowTest, DeleteKeyRemovesTheSelectedRowsLikeTheButton) {
    add_via_dialog(images({"a.jpg", "b.jpg", "c.jpg"}));
    set_label("toolbar_status_label", "before");
    press_delete();  // nothing selected: nothing changes
    EXPECT_EQ(toolbar_status(), "before");
    EXPECT_EQ(files()->count(), 3);

    select_rows({0, 2});
    press_delete();
    EXPECT_EQ(toolbar_status(), "선택 항목 2개 삭제");
    EXPECT_EQ(counts(), "성공 0 | 실패 0 | 건너뜀 0 | 전체 1");
    EXPECT_EQ(column_texts(kName), (std::vector<std::string>{"b.jpg"}));
    EXPECT_EQ(buttons(), (Buttons{false, true, false, true}));

    // Not while files are being checked.
    select_rows({0});
    dialogs.file_answers.push_back(images({"d.jpg"}));
    button("add_files_button")->click();
    ASSERT_TRUE(window->is_checking());
    press_delete();
    ASSERT_TRUE(wait_for_check());
    EXPECT_EQ(files()->count(), 2);

    // Not while a batch runs, even with a row selected.
    auto gate = start_held_at(1);
    ASSERT_TRUE(table()->isEnabled());  // the table scrolls and selects during a batch
    select_rows({1});
    set_label("toolbar_status_label", "running");
    press_delete();
    EXPECT_EQ(files()->count(), 2);
    EXPECT_EQ(toolbar_status(), "running");
    gate->release();
    ASSERT_TRUE(wait_until_idle());
}

// Up to ten files go without a question; more ask first, and "아니요"
// leaves everything as it was.
TEST_F(MainWindowTest, ClearingALongListAsksFirst) {
    std::vector<fs::path> paths;
    for (int i = 0; i < 11; ++i)
        paths.push_back(images({("p" + std::to_string(i) + ".jpg").c_str()})[0]);

    add_via_dialog(std::vector<fs::path>(paths.begin(), paths.begin() + 10));
    button("clear_button")->click();
    EXPECT_EQ(dialogs.count(Kind::AskYesNo), 0);
    EXPECT_EQ(files()->count(), 0);

    add_via_dialog(paths);
    ASSERT_EQ(files()->count(), 11);
    button("clear_button")->click();  // answered "아니요"
    auto questions = dialogs.calls_of(Kind::AskYesNo);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, "전체 삭제");
    EXPECT_EQ(questions[0].text, "목록의 파일 11개를 모두 삭제할까요?");
    EXPECT_EQ(files()->count(), 11);
    EXPECT_EQ(toolbar_status(), "파일 11개 추가");
    EXPECT_EQ(counts(), "성공 0 | 실패 0 | 건너뜀 0 | 전체 11");

    dialogs.yes_no_answers.push_back(true);
    button("clear_button")->click();
    EXPECT_EQ(dialogs.count(Kind::AskYesNo), 2);
    EXPECT_EQ(files()->count(), 0);
    EXPECT_EQ(toolbar_status(), "목록을 전체 삭제했습니다.");
}

// ---------------------------------------------------------------- screenshot

// The window after a batch with mixed results, saved as "results.png";
// registered only when TARNWICK_SCREENSHOT_DIR names the folder for it.
class MainWindowScreenshot : public MainWindowTest {
  public:
    void TestBody() override {
        const fs::path out_dir = std::getenv("TARNWICK_SCREENSHOT_DIR");
        fs::create_directories(out_dir);
        const fs::path photos = dir / "사진";
        const std::vector<std::pair<const char*, const char*>> files = {
            {"IMG_2041.jpg", "JPEG"}, {"바다_풍경.png", "PNG"},  {"IMG_2042.jpg", "JPEG"},
            {"가족사진.jpg", "JPEG"}, {"screenshot.png", "PNG"}, {"산책길.webp", "WEBP"}};
        std::vector<fs::path> paths;
        for (const auto& [name, format] : files) {
            paths.push_back(photos / name);
            write_image(paths.back(), format, 1600, 1200);
        }
        window->show();
        // An unreadable file among them: the report offers "오류 보기".
        write_file(photos / "잘린_사진.jpg", "no image here");
        std::vector<fs::path> offered = paths;
        offered.insert(offered.begin() + 3, photos / "잘린_사진.jpg");
        add_via_dialog(offered);
        ASSERT_FALSE(button("show_errors_button")->isHidden());
        write_file(paths[2], "damaged after it was listed");
        // The smooth test PNGs grow as WebP: with the option they are skipped.
        check("skip_larger_check")->click();
        button("start_button")->click();
        ASSERT_TRUE(wait_until_idle());
        ASSERT_EQ(counts(), "성공 3 | 실패 1 | 건너뜀 2 | 전체 6");
        // The failed row selected: its reason in the status bar.
        test::select_row(table(), 2);
        if (PreviewPanel* preview = preview_window()) preview->close();
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
        const QString name = QString::fromStdString(path_text(out_dir / "results.png"));
        ASSERT_TRUE(window->grab().toImage().save(name, "PNG"));
    }
};

[[maybe_unused]] const bool screenshot_registered = [] {
    const char* dir = std::getenv("TARNWICK_SCREENSHOT_DIR");
    if (!dir || !*dir) return false;
    ::testing::RegisterTest("MainWindowScreenshot", "SavesTheWindowAfterAMixedBatch", nullptr,
                            nullptr, __FILE__, __LINE__,
                            []() -> MainWindowTest* { return new MainWindowScreenshot; });
    return true;
}();

// ---------------------------------------------------------------- paths from outside

// What a second start or the command line hands in is added as a drop of
// the same paths: the files in the order given, then each folder's photos,
// walked as 폴더 추가 walks them; one report.
TEST_F(MainWindowTest, OutsidePathsAreAddedAsADropOfThemWouldBe) {
    write_image(dir / "in" / "b.jpg", "JPEG", 8, 8);
    write_image(dir / "in" / "sub" / "c.jpg", "JPEG", 8, 8);
    write_image(dir / "z.png", "PNG", 8, 8);
    write_image(dir / "a.jpg", "JPEG", 8, 8);
    write_file(dir / "notes.txt", "text");

    window->add_paths_from_outside({dir / "z.png", dir / "in", dir / "notes.txt", dir / "a.jpg"});
    ASSERT_TRUE(wait_for_check());
    EXPECT_EQ(files()->paths(),
              (std::vector<fs::path>{dir / "z.png", dir / "a.jpg", dir / "in" / "b.jpg"}));
    EXPECT_EQ(toolbar_status(), "파일 3개 추가, 지원 안 함 1개 제외");

    include_check()->click();  // now the folder brings its subfolder
    window->add_paths_from_outside({dir / "in", dir / "gone.jpg"});
    ASSERT_TRUE(wait_for_check());
    EXPECT_EQ(files()->paths().back(), dir / "in" / "sub" / "c.jpg");
    // A path that is not there is counted as a drop of it would be.
    EXPECT_EQ(toolbar_status(), "파일 1개 추가, 중복 1개 제외, 지원 안 함 1개 제외");
    EXPECT_EQ(files()->count(), 4);
}

// During a batch the paths wait, the toolbar says so, and they are added when
// it ends; the batch's own list is untouched until then.
TEST_F(MainWindowTest, OutsidePathsDuringABatchWaitForItsEnd) {
    add_via_dialog(images({"a.jpg", "b.jpg"}));
    auto gate = start_held_at(1);
    const auto late = images({"late1.jpg", "late2.png"});
    window->add_paths_from_outside({late[0]});
    window->add_paths_from_outside({late[1]});
    EXPECT_EQ(toolbar_status(), "변환이 끝나면 받은 항목 2개를 추가합니다.");
    EXPECT_EQ(files()->count(), 2);
    EXPECT_FALSE(window->is_checking());
    gate->release();
    ASSERT_TRUE(wait_until_idle());
    ASSERT_TRUE(wait_for_check());
    EXPECT_EQ(files()->count(), 4);
    EXPECT_EQ(files()->paths()[2], late[0]);
    EXPECT_EQ(files()->paths()[3], late[1]);
    EXPECT_EQ(toolbar_status(), "파일 2개 추가");
    // The converted rows keep their outcome.
    EXPECT_EQ(statuses(), (std::vector<std::string>{"완료", "완료", "대기", "대기"}));
}

// Paths that arrive while an add is being checked join once it has ended.
TEST_F(MainWindowTest, OutsidePathsDuringACheckFollowIt) {
    auto held = seams();
    auto gate = std::make_shared<Gate>();
    held.check_file = [gate](const fs::path& path) {
        if (path.filename() == "a.jpg") gate->arrive_and_wait();
        return check_file(path);
    };
    open_window(default_settings(), std::move(held));
    const auto paths = images({"a.jpg", "b.jpg"});
    dialogs.file_answers.push_back({paths[0]});
    button("add_files_button")->click();
    ASSERT_TRUE(gate->wait_until_reached());
    window->add_paths_from_outside({paths[1]});
    gate->release();
    ASSERT_TRUE(wait_until([this] { return files()->count() == 2 && !window->is_checking(); }));
    EXPECT_EQ(files()->paths(), paths);
}

// ---------------------------------------------------------------- taskbar and note

// Records what the window shows on its taskbar button.
class RecordingTaskbar : public TaskbarProgress {
  public:
    void show(TaskbarState state, int percent) override { shown.emplace_back(state, percent); }
    std::vector<std::pair<TaskbarState, int>> shown;
};

// The button follows the batch: its percent, the error colour from the
// first failed file on, paused while the close question waits, nothing at
// the end.
TEST_F(MainWindowTest, TheTaskbarButtonFollowsTheBatch) {
    auto taskbar = std::make_shared<RecordingTaskbar>();
    auto with = seams();
    with.taskbar = taskbar;
    open_window(default_settings(), std::move(with));
    const auto paths = images({"a.jpg", "b.jpg", "c.jpg", "d.jpg"});
    add_via_dialog(paths);
    EXPECT_TRUE(taskbar->shown.empty());  // nothing before a batch

    using S = TaskbarState;
    ConversionResult failed;
    failed.status = ProcessingStatus::Failed;
    failed.error_message = "Cannot identify image file: c.jpg";
    start_scripted_batch();
    feed({.kind = WorkerEventType::Start, .total = 4});
    feed({.kind = WorkerEventType::Success, .index = 1, .total = 4, .success = 1, .percent = 25});
    feed({.kind = WorkerEventType::Error,
          .index = 2,
          .total = 4,
          .result = failed,
          .success = 1,
          .failure = 1,
          .percent = 50});
    std::vector<std::pair<S, int>> during_question;
    dialogs.on_question = [&] { during_question = taskbar->shown; };
    dialogs.yes_no_answers.push_back(false);
    button("exit_button")->click();
    EXPECT_EQ(during_question.back(), std::make_pair(S::Paused, 50));
    feed({.kind = WorkerEventType::Success,
          .index = 3,
          .total = 4,
          .success = 2,
          .failure = 1,
          .percent = 75});
    feed({.kind = WorkerEventType::Finished,
          .total = 4,
          .success = 3,
          .failure = 1,
          .percent = 100});
    end_scripted_batch();
    EXPECT_EQ(taskbar->shown, (std::vector<std::pair<S, int>>{{S::Normal, 0},
                                                              {S::Normal, 25},
                                                              {S::Error, 50},
                                                              {S::Paused, 50},
                                                              {S::Error, 50},
                                                              {S::Error, 75},
                                                              {S::Error, 100},
                                                              {S::None, 0}}));

    // A clean batch afterwards starts from normal again.
    taskbar->shown.clear();
    start_scripted_batch();
    feed({.kind = WorkerEventType::Finished, .total = 4, .success = 4, .percent = 100});
    end_scripted_batch();
    EXPECT_EQ(taskbar->shown,
              (std::vector<std::pair<S, int>>{{S::Normal, 0}, {S::Normal, 100}, {S::None, 0}}));
}

struct NoteCase {
    const char* name;
    bool in_front;
    WorkerEvent finished;
    const char* note;  // null: no note
};

void PrintTo(const NoteCase& c, std::ostream* os) { *os << c.name; }

class BatchEndNote : public MainWindowTest, public ::testing::WithParamInterface<NoteCase> {};

// A batch that ends while the window is not in front says so from the tray.
TEST_P(BatchEndNote, ComesOnlyWhenTheWindowIsNotInFront) {
    const NoteCase& c = GetParam();
    auto with = seams();
    with.window_in_front = [&c] { return c.in_front; };
    open_window(default_settings(), std::move(with));
    add_via_dialog(images({"a.jpg"}));
    start_scripted_batch();
    feed(c.finished);
    end_scripted_batch();
    const auto notes = dialogs.calls_of(Kind::Notify);
    if (!c.note) {
        EXPECT_TRUE(notes.empty());
        return;
    }
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].title, "Tarnwick");
    EXPECT_EQ(notes[0].text.toStdString(), c.note);
}

const NoteCase kNoteCases[] = {
    {"behind_done",
     false,
     {.kind = WorkerEventType::Finished, .total = 13, .success = 12, .failure = 1},
     "변환 완료: 성공 12, 실패 1"},
    {"behind_with_skipped",
     false,
     {.kind = WorkerEventType::Finished, .total = 5, .success = 3, .skipped = 2},
     "변환 완료: 성공 3, 실패 0, 건너뜀 2"},
    {"behind_cancelled",
     false,
     {.kind = WorkerEventType::Finished, .total = 5, .success = 2, .cancelled = true},
     "변환 취소됨: 성공 2, 실패 0"},
    {"in_front",
     true,
     {.kind = WorkerEventType::Finished, .total = 13, .success = 12, .failure = 1},
     nullptr},
};

INSTANTIATE_TEST_SUITE_P(Table, BatchEndNote, ::testing::ValuesIn(kNoteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Closing during a batch ends it without a note: the user is at the window.
TEST_F(MainWindowTest, ClosingDuringABatchLeavesNoNote) {
    auto with = seams();
    with.window_in_front = [] { return false; };
    open_window(default_settings(), std::move(with));
    add_via_dialog(images({"a.jpg", "b.jpg"}));
    auto gate = start_held_at(1);
    dialogs.yes_no_answers.push_back(true);
    button("exit_button")->click();
    gate->release();
    ASSERT_TRUE(wait_until_idle());
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(dialogs.count(Kind::Notify), 0);
}

TEST_F(MainWindowTest, TheAboutButtonOpensTheAboutBox) {
    EXPECT_EQ(button("about_button")->text(), "정보");
    button("about_button")->click();
    EXPECT_EQ(dialogs.count(Kind::ShowAbout), 1);
    // Also during a batch: it changes nothing.
    add_via_dialog(images({"a.jpg"}));
    auto gate = start_held_at(1);
    EXPECT_TRUE(button("about_button")->isEnabled());
    button("about_button")->click();
    EXPECT_EQ(dialogs.count(Kind::ShowAbout), 2);
    gate->release();
    EXPECT_TRUE(wait_until_idle());
}

}  // namespace
}  // namespace tarnwick
