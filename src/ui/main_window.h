// SPDX-License-Identifier: GPL-3.0-or-later
// MainWindow: the program's one main window. Places the file list and the
// settings form under a toolbar of list commands, runs a batch on the worker
// thread and follows it by polling the worker's event queue, drives the
// preview window, and saves the settings when it closes. GUI thread only; the
// worker thread meets it only through the event queue and the cancel flag.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QMainWindow>
#include <QPointer>

#include "core/batch/worker.h"
#include "core/vocabulary/models.h"
#include "ui/file_list_model.h"
#include "ui/file_list_panel.h"
#include "ui/preview_panel.h"

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QEvent;
class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTimer;
class QWidget;

namespace tarnwick {

class Dialogs;
class FileCheckTask;
class SettingsPanel;

// The add-files dialog's only filter: images of every supported extension,
// no entry for all files ("이미지 파일 (*.png *.jpg ...)").
std::string image_file_filter();
inline constexpr int POLL_INTERVAL_MS = 50;
// A refresh of a large photo takes a good part of a second; typing into a
// watched entry refreshes once the keystrokes pause for this long, so the
// entry never stalls between keys. Lists and check boxes refresh at once.
inline constexpr int PREVIEW_TYPING_SETTLE_MS = 300;
// "전체 삭제" asks first when the list holds more files than this.
inline constexpr int CLEAR_ALL_CONFIRM_ABOVE = 10;

// The toolbar's report of an add: "파일 3개 추가, 중복 1개 제외, 오류 2개".
std::string add_result_text(const AddResult& result);
// The time left from the time per finished file, once two are finished
// and until the last; absent otherwise.
std::optional<double> estimate_remaining_seconds(double elapsed, int done, int total);
// "남은 시간 약 45초", "남은 시간 약 1분 20초", "남은 시간 약 1시간 5분".
std::string remaining_time_text(double seconds);

// The window's widgets carry stable object names: the toolbar's
// add_files_button, add_folder_button, delete_button, clear_button,
// include_subfolders_check, toolbar_status_label and show_errors_button; the
// FileListPanel "file_list" and the SettingsPanel "settings_form"; below them
// preview_button, start_button, cancel_button, exit_button, progress_bar,
// status_label, counts_label, savings_label, open_output_button and
// open_log_button. The timers are worker_poll_timer, file_check_timer and
// preview_refresh_timer; an open preview is the PreviewPanel "preview_window".
class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    // What tests put in place of the program's defaults; absent means the default.
    struct Seams {
        // Answers every dialog of the window and its form (native_dialogs() when null).
        Dialogs* dialogs = nullptr;
        // Where closing saves the settings (the default settings file when absent).
        std::optional<std::filesystem::path> settings_path;
        // The worker's log folder (the worker's default when absent).
        std::optional<std::filesystem::path> log_directory;
        // Called with each new worker right before its thread starts.
        std::function<void(BatchWorker&)> before_worker_start;
        // Seconds on a monotonic clock, for the time left (a steady clock when absent).
        std::function<double()> batch_clock;
        // Checks one offered file, on the checking threads (check_file when absent).
        std::function<CheckedFile(const std::filesystem::path&)> check_file;
        // Where the window reads each batch's events (the queue the worker
        // writes when absent or null); the worker then writes to a queue of
        // its own that nobody reads.
        std::function<std::shared_ptr<EventQueue>()> batch_events;
        // Given to every preview window the window opens.
        PreviewPanel::Seams preview;
        // Whether the desktop asks for dark colours, for 테마 시스템
        // (desktop_prefers_dark() when absent).
        std::function<bool()> desktop_prefers_dark;
    };

    // Without settings the window loads them itself. The window deletes
    // itself when it has closed.
    explicit MainWindow(std::optional<AppSettings> settings = std::nullopt);
    MainWindow(std::optional<AppSettings> settings, Seams seams);
    ~MainWindow() override;

    // From the start of a batch until the window has taken its last events.
    bool is_running() const { return running_; }
    // While the files of an add are checked; the rows come when it has ended.
    bool is_checking() const { return check_ != nullptr; }

  public slots:
    // The user's commands, as the buttons, the table and the title bar give
    // them; each does nothing where its button would be off (while a batch
    // runs or files are checked, or with nothing to act on).
    void add_files();
    void add_folder();
    // Files and folders dropped onto the file table: files as by "파일 추가",
    // each folder as by "폴더 추가"; one report for all of them.
    void add_dropped(const tarnwick::PathList& paths);
    void delete_selected();
    void clear_list();
    // "오류 보기": the files the last add left out, with their reasons.
    void show_add_errors();
    void start_conversion();
    void cancel_conversion();
    void show_preview();
    // "출력 폴더 열기" and "로그 보기": in the desktop's programs.
    void open_output_folder();
    void open_log();
    // "종료": asks first while a batch runs, then saves the settings and closes.
    void request_close();

  protected:
    void closeEvent(QCloseEvent* event) override;
    // A desktop that turns dark or light takes 테마 시스템 along.
    void changeEvent(QEvent* event) override;

  private:
    void build_ui();
    void build_shortcuts();
    QWidget* build_toolbar(QWidget* parent);
    void build_center(QWidget* parent, QGridLayout* grid);
    QWidget* build_action_area(QWidget* parent);
    void connect_preview_to_form();
    Dialogs& dialogs() const;
    // The window's place, the list/form split and the theme, as last closed.
    void restore_window_state();
    void save_window_state();
    void apply_chosen_theme();

    // ---- list commands
    std::optional<std::filesystem::path> output_folder_for_scan() const;
    // Adding checks the offered files on worker threads (FileCheckTask); the
    // rows, the report and the list commands wait until it has ended.
    void begin_add(const PathList& paths);
    void poll_check();
    void cancel_check();
    void set_list_commands_enabled(bool enabled);
    void report_add_result(const AddResult& result);
    void update_button_states();
    void update_counts();

    // ---- conversion run and closing
    void set_running(bool running);
    void schedule_poll();
    void poll_worker_events();
    // Drains the queue, oldest first; true when a Finished event was applied.
    bool drain_events();
    bool apply_worker_event(const WorkerEvent& event);
    bool worker_alive() const;
    double now() const;
    void update_progress_text(const WorkerEvent& event);
    // What "출력 폴더 열기" and "로그 보기" would open: absent when there is
    // nothing (no batch yet, or no converted file outside a custom folder).
    std::optional<std::filesystem::path> output_folder_to_open() const;
    std::optional<std::filesystem::path> log_file_to_open() const;
    void update_result_buttons();
    // Hands `target` to the desktop, or says why not ("열기 오류").
    void open_with_desktop(const std::optional<std::filesystem::path>& target, bool exists,
                           const std::string& missing_text, const std::string& failed_text);
    void finish_close();

    // ---- preview
    void follow_selection();
    // The status bar tells a failed file's reason while it alone is selected.
    void show_selected_error();
    bool preview_exists() const;
    void open_preview_window();
    void refresh_open_preview();
    // Refreshes an open preview once typing in a watched entry pauses.
    void schedule_preview_refresh();
    void refresh_preview(const std::filesystem::path& path);

    AppSettings settings_;  // as loaded; what closing saves the form into
    Seams seams_;

    // ---- widgets
    QPushButton* add_files_button_ = nullptr;
    QPushButton* add_folder_button_ = nullptr;
    QPushButton* delete_button_ = nullptr;
    QPushButton* clear_button_ = nullptr;
    QCheckBox* include_subfolders_check_ = nullptr;
    QLabel* toolbar_status_label_ = nullptr;
    // Beside the toolbar status after an add that found unreadable files:
    // lists every file the add left out, with its reason.
    QPushButton* show_errors_button_ = nullptr;
    QComboBox* theme_combo_ = nullptr;
    // The list beside the form; the user moves the line between them.
    QSplitter* splitter_ = nullptr;
    FileListPanel* file_panel_ = nullptr;
    SettingsPanel* settings_panel_ = nullptr;
    QPushButton* preview_button_ = nullptr;
    QPushButton* start_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QPushButton* exit_button_ = nullptr;
    QProgressBar* progress_bar_ = nullptr;
    QLabel* status_label_ = nullptr;
    QLabel* counts_label_ = nullptr;
    // Beside the counts line: what a finished batch saved in total.
    QLabel* savings_label_ = nullptr;
    QPushButton* open_output_button_ = nullptr;
    QPushButton* open_log_button_ = nullptr;
    QPointer<PreviewPanel> preview_window_;

    // ---- timers
    QTimer* poll_timer_ = nullptr;             // the pending poll while active
    QTimer* check_timer_ = nullptr;            // polls a file check under way
    QTimer* preview_refresh_timer_ = nullptr;  // a pending typing refresh while active

    // ---- state
    std::unique_ptr<BatchWorker> worker_;
    std::shared_ptr<EventQueue> worker_events_;
    std::unique_ptr<FileCheckTask> check_;
    PendingAdd pending_add_;
    std::vector<RejectedFile> last_rejected_;  // of the last add
    bool running_ = false;
    bool closing_after_worker_ = false;
    bool closed_ = false;  // finish_close has run: the window is going away
    bool in_close_event_ = false;
    std::filesystem::path previewed_path_;  // the file of the last preview asked for
    // The current or last batch: its output choice, when it started, the
    // first converted file's folder and the bytes of its converted files.
    std::optional<OutputSettings> batch_output_;
    double batch_started_at_ = 0.0;
    std::optional<std::filesystem::path> first_output_folder_;
    // The table row of each file the running batch was given, in its order.
    std::vector<int> batch_rows_;
    std::int64_t batch_original_bytes_ = 0;
    std::int64_t batch_output_bytes_ = 0;
};

}  // namespace tarnwick
