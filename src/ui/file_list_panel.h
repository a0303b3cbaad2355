// FileListPanel: the file table in the main window's left column. Owns the
// program's one FileListModel, forwards the list commands to it and rebuilds
// the rows, maps selected rows back to paths, and changes one row's status
// while a batch runs. Knows nothing of the main window, which connects itself
// through the callbacks. GUI thread only.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <QPointer>
#include <QTreeWidget>

#include "ui/file_list_model.h"

class QGroupBox;
class QScrollBar;
class QWidget;

namespace tarnwick {

// The table widget: a flat, multi-select table that also accepts files and
// folders dragged in from the file manager.
class FileTreeWidget : public QTreeWidget {
    Q_OBJECT
  public:
    explicit FileTreeWidget(QWidget* parent = nullptr);

    // Called with the local paths of a drop, in the order the file manager gave them.
    std::function<void(std::vector<std::filesystem::path>)> on_paths_dropped;

    // Twelve rows high by default; the layout may stretch or shrink it.
    QSize sizeHint() const override;

    // The local file paths that a drag carries; empty when it carries none.
    static std::vector<std::filesystem::path> local_paths(const QMimeData* mime);

    // Column widths scaled to fill `available` pixels, in proportion to the
    // nominal widths, none below `minimum`: every column, the status included,
    // stays in view when the window is narrow.
    static std::vector<int> fit_column_widths(const std::vector<int>& nominal, int available,
                                              int minimum);
    std::vector<int> nominal_widths;
    int minimum_width = 40;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

class FileListPanel {
  public:
    static constexpr std::array<std::string_view, 6> COLUMNS = {"index",      "name", "format",
                                                                "resolution", "size", "status"};
    static constexpr std::array<std::string_view, 6> HEADERS = {
        "번호", "파일명", "원본 형식", "원본 해상도", "원본 용량", "상태"};
    static constexpr std::array<int, 6> COLUMN_WIDTHS = {50, 220, 90, 120, 90, 80};
    static constexpr int COLUMN_MIN_WIDTH = 40;
    static constexpr int VISIBLE_ROWS = 12;

    explicit FileListPanel(QWidget* parent);
    ~FileListPanel();
    FileListPanel(const FileListPanel&) = delete;
    FileListPanel& operator=(const FileListPanel&) = delete;

    FileListModel model;
    // Called without arguments whenever the table's selection changes.
    std::function<void()> on_selection_changed;
    // Called with the paths of files and folders dropped onto the table.
    std::function<void(std::vector<std::filesystem::path>)> on_paths_dropped;

    QGroupBox* frame = nullptr;
    FileTreeWidget* tree = nullptr;
    QScrollBar* scrollbar = nullptr;

    AddResult add_files(const std::vector<std::filesystem::path>& paths);
    AddResult add_folder(const std::filesystem::path& folder, bool include_subfolders = false,
                         const std::optional<std::filesystem::path>& output_folder = std::nullopt);
    // The last step of an add whose candidates were checked elsewhere
    // (FileListModel::finish_add), then the rows are rebuilt.
    AddResult finish_add(const PendingAdd& pending, const std::vector<CheckedFile>& checked);
    int delete_selected();
    void clear_all();
    std::vector<std::filesystem::path> get_selected_paths() const;
    int get_count() const { return model.get_count(); }
    bool has_files() const { return model.has_files(); }
    void set_status(const std::filesystem::path& path, const std::string& status);
    // The same for the entry at `row` (from 0, list order); nothing when out
    // of range. A batch's events name their file by its place in the list.
    void set_status_at(int row, const std::string& status);
    void reset_statuses(const std::string& status);
    void refresh();

    // The six cell texts of an entry's row, numbered from 1.
    static std::array<std::string, 6> row_texts(const FileEntry& entry, int number);
    // The opaque identifier of a row; -1 for a row index out of range.
    int row_id(int row) const;

    // Row identifier -> path of the entry shown in that row; rebuilt with the rows.
    std::unordered_map<int, std::filesystem::path> _paths_by_iid;

  private:
    void _on_tree_select();
    void _link_scrollbar();

    int _next_iid = 1;
    QMetaObject::Connection _selection_connection;
    QPointer<FileTreeWidget> tree_guard_;
};

}  // namespace tarnwick
