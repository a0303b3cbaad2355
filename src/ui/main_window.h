// MainWindow: the program's one main window. Places the file list and the
// settings form under a toolbar of list commands, runs a batch on the worker
// thread and follows it by polling the worker's event queue, drives the
// preview window, and saves the settings when it closes. GUI thread only; the
// worker thread meets it only through the event queue and the cancel flag.
#pragma once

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
#include "ui/file_check.h"
#include "ui/file_list_model.h"
#include "ui/settings_model.h"
#include "ui/state_value.h"

class QCheckBox;
class QCloseEvent;
class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QWidget;

namespace tarnwick {

class Dialogs;
class FileListPanel;
class PreviewPanel;
class SettingsPanel;

// The add-files dialog's only filter: images, no entry for all files.
#ifdef TARNWICK_WITH_HEIF
inline constexpr std::string_view IMAGE_FILE_TYPES =
    "이미지 파일 (*.png *.jpg *.jpeg *.webp *.heic *.heif *.avif)";
#else
inline constexpr std::string_view IMAGE_FILE_TYPES = "이미지 파일 (*.png *.jpg *.jpeg *.webp)";
#endif
inline constexpr int POLL_INTERVAL_MS = 50;
// A refresh of a large photo takes a good part of a second; typing into a
// watched entry refreshes once the keystrokes pause for this long, so the
// entry never stalls between keys. Lists and check boxes refresh at once.
inline constexpr int PREVIEW_TYPING_SETTLE_MS = 300;
// "전체 삭제" asks first when the list holds more files than this.
inline constexpr int CLEAR_ALL_CONFIRM_ABOVE = 10;

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    // Without settings the window loads them itself; without dialogs it uses
    // current_dialogs(). The window deletes itself when it has closed.
    explicit MainWindow(std::optional<AppSettings> settings = std::nullopt,
                        Dialogs* dialogs = nullptr);
    ~MainWindow() override;

    QMainWindow* root() { return this; }

    // ---- state
    AppSettings settings;
    std::unique_ptr<BatchWorker> worker;
    std::shared_ptr<EventQueue> worker_events;
    QPointer<PreviewPanel> preview_window;
    bool _closing_after_worker = false;
    BoolValue include_subfolders_var;

    // ---- widgets and their values
    QPushButton* add_files_button = nullptr;
    QPushButton* add_folder_button = nullptr;
    QPushButton* delete_button = nullptr;
    QPushButton* clear_button = nullptr;
    QCheckBox* include_check = nullptr;
    QLabel* toolbar_status_label = nullptr;
    TextValue toolbar_status_var;
    // Beside the toolbar status after an add that found unreadable files:
    // lists every file the add left out, with its reason.
    QPushButton* show_errors_button = nullptr;
    std::unique_ptr<FileListPanel> file_panel;
    std::unique_ptr<SettingsPanel> settings_panel;
    QPushButton* preview_button = nullptr;
    QPushButton* start_button = nullptr;
    QPushButton* cancel_button = nullptr;
    QPushButton* exit_button = nullptr;
    QProgressBar* progressbar = nullptr;
    QLabel* status_label = nullptr;
    QLabel* counts_label = nullptr;
    TextValue status_var;
    TextValue counts_var;
    // Beside the counts line: what a finished batch saved in total.
    QLabel* savings_label = nullptr;
    TextValue savings_var;
    // After a batch: its output folder and the log, in the desktop's programs.
    QPushButton* open_output_button = nullptr;
    QPushButton* open_log_button = nullptr;

    // ---- seams for tests; absent means the program's defaults
    // Where closing saves the settings (the default settings file when absent).
    std::optional<std::filesystem::path> settings_path;
    // The worker's log folder (the worker's default when absent).
    std::optional<std::filesystem::path> log_directory;
    // Called with each new worker right before its thread starts.
    std::function<void(BatchWorker&)> before_worker_start;
    // Seconds on a monotonic clock, for the time left (a steady clock when absent).
    std::function<double()> batch_clock;

    // ---- list commands
    void on_add_files();
    void on_add_folder();
    void on_delete_selected();
    void on_clear_all();
    // Files and folders dropped onto the file table: files as by "파일 추가",
    // each folder as by "폴더 추가"; one report for all of them.
    void on_paths_dropped(const std::vector<std::filesystem::path>& paths);
    std::optional<std::filesystem::path> _output_folder_for_scan() const;
    void _report_add_result(const AddResult& result);
    // Adding checks the offered files on worker threads (FileCheckTask); the
    // rows, the report and the list commands wait until it has ended.
    void _begin_add(const std::vector<std::filesystem::path>& paths);
    void _poll_check();
    bool _is_checking() const { return _check != nullptr; }
    void _cancel_check();
    void _set_list_commands_enabled(bool enabled);
    // Runs the event loop until a check under way has ended (tests, and
    // anything that needs the list complete); false after the timeout.
    bool wait_for_file_check(int timeout_ms = 60000);
    // Tests only: checks a file in place of check_file (on the checking threads).
    std::function<CheckedFile(const std::filesystem::path&)> check_file_hook;
    static std::string add_result_text(const AddResult& result);
    // "오류 보기": the files the last add left out, with their reasons.
    void on_show_add_errors();
    void _update_button_states();
    void _update_counts();
    ConversionSettings get_conversion_settings() const;
    OutputSettings get_output_settings() const;

    // ---- conversion run and closing
    void on_start_conversion();
    void on_cancel();
    void on_close();
    void _finish_close();
    bool _is_running() const { return _running; }
    void _set_running(bool running);
    static void _set_widget_tree_state(QWidget* widget, bool disabled);
    void _schedule_poll();
    bool _poll_pending() const;
    void _poll_worker_events();
    bool _apply_worker_event(const WorkerEvent& event);
    bool _worker_alive() const;
    // "출력 폴더 열기" and "로그 보기", and what they would open (absent when
    // there is nothing: no batch yet, or no converted file outside a custom folder).
    void on_open_output_folder();
    void on_open_log();
    // Hands `target` to the desktop, or says why not ("열기 오류").
    void _open_with_desktop(const std::optional<std::filesystem::path>& target, bool exists,
                            const std::string& missing_text, const std::string& failed_text);
    std::optional<std::filesystem::path> _output_folder_to_open() const;
    std::optional<std::filesystem::path> _log_file_to_open() const;
    void _update_result_buttons();
    // The time left from the time per finished file, once two are finished
    // and until the last; absent otherwise.
    static std::optional<double> estimate_remaining_seconds(double elapsed, int done, int total);
    // "남은 시간 약 45초", "남은 시간 약 1분 20초", "남은 시간 약 1시간 5분".
    static std::string remaining_time_text(double seconds);
    // True once _finish_close has run: the window is going away.
    bool _is_closed() const { return _closed; }

    // ---- preview
    void _on_selection_changed();
    void on_preview();
    void _bind_preview_settings();
    void _refresh_open_preview();
    // Refreshes an open preview once typing in a watched entry pauses.
    void _schedule_preview_refresh();
    bool _preview_refresh_pending() const;
    // Runs a pending typing refresh now (tests, and before anything that
    // must see the preview up to date).
    void flush_preview_refresh();
    void _refresh_preview(const std::filesystem::path& path);
    bool _preview_exists() const;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void _build_ui();
    QWidget* _build_toolbar(QWidget* parent);
    QWidget* _build_action_area(QWidget* parent);
    void _build_center(QWidget* parent, QGridLayout* grid);
    Dialogs& _dialogs() const;
    // Drains the queue, oldest first; true when a FINISHED event was applied.
    bool _drain_events();
    // Writes every valid form value into `settings`; an invalid one keeps its
    // previous value there, so closing never loses the other settings.
    void _apply_form_for_closing();
    void _open_preview_window();
    // The status bar tells a failed file's reason while it alone is selected.
    void _show_selected_error();
    double _now() const;
    void _update_progress_text(const WorkerEvent& event);

    Dialogs* _dialogs_override = nullptr;
    QTimer* _poll_timer = nullptr;   // the pending poll while active
    QTimer* _check_timer = nullptr;  // polls a file check under way
    std::unique_ptr<FileCheckTask> _check;
    PendingAdd _pending_add;
    QTimer* _preview_refresh_timer = nullptr;  // a pending typing refresh while active
    bool _running = false;
    bool _closed = false;
    std::filesystem::path _previewed_path;  // the file of the last preview asked for
    bool _in_close_event = false;
    std::vector<RejectedFile> _last_rejected;  // of the last add
    // The current or last batch: its output choice, when it started, the
    // first converted file's folder and the bytes of its converted files.
    std::optional<OutputSettings> _batch_output;
    double _batch_started_at = 0.0;
    std::optional<std::filesystem::path> _first_output_folder;
    std::int64_t _batch_original_bytes = 0;
    std::int64_t _batch_output_bytes = 0;
};

}  // namespace tarnwick
