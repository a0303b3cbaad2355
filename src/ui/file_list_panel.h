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
    // Called when the Delete key is pressed in the table.
    std::function<void()> on_delete_key;

    // Twelve rows high by default; the layout may stretch or shrink it.
    QSize sizeHint() const override;

    // The local file paths that a drag carries; empty when it carries none.
    static std::vector<std::filesystem::path> local_paths(const QMimeData* mime);

    // Column widths scaled to fill `available` pixels, in proportion to the
    // nominal widths, none below `minimum`: every column, the status included,
    // stays in view when the window is narrow.
    static std::vector<int> fit_column_widths(const std::vector<int>& nominal, int available,
                                              int minimum);
    // The same with a minimum per column.
    static std::vector<int> fit_column_widths(const std::vector<int>& nominal, int available,
                                              const std::vector<int>& minimums);
    std::vector<int> nominal_widths;
    int minimum_width = 40;
    // Per column, what its figures need to stay whole ("232.2 KB", "-80.4%");
    // kept while they all fit, otherwise every column makes do with
    // minimum_width. Empty or 0 means minimum_width.
    std::vector<int> figure_widths;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

class FileListPanel {
  public:
    static constexpr std::size_t COLUMN_COUNT = 8;
    static constexpr std::array<std::string_view, COLUMN_COUNT> COLUMNS = {
        "index", "name", "format", "resolution", "size", "status", "output_size", "reduction"};
    static constexpr std::array<std::string_view, COLUMN_COUNT> HEADERS = {
        "번호", "파일명", "원본 형식", "원본 해상도", "원본 용량", "상태", "결과 용량", "감소율"};
    static constexpr std::array<int, COLUMN_COUNT> COLUMN_WIDTHS = {50, 220, 90, 120,
                                                                    90, 80,  90, 70};
    static constexpr int STATUS_COLUMN = 5;
    static constexpr int OUTPUT_SIZE_COLUMN = 6;
    static constexpr int REDUCTION_COLUMN = 7;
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
    // Called when the Delete key is pressed in the table.
    std::function<void()> on_delete_key;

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
    // The selected rows (from 0, list order), top to bottom.
    std::vector<int> get_selected_rows() const;
    int get_count() const { return model.get_count(); }
    bool has_files() const { return model.has_files(); }
    void set_status(const std::filesystem::path& path, const std::string& status);
    // The same for the entry at `row` (from 0, list order); nothing when out
    // of range. A batch's events name their file by its place in the list.
    void set_status_at(int row, const std::string& status);
    void reset_statuses(const std::string& status);
    // A converted file's outcome at `row`: the output's bytes and the share
    // saved fill its two result cells.
    void set_output_at(int row, std::int64_t output_size, std::optional<double> reduction_rate);
    // A failed file's reason at `row`: the row's tooltip tells it.
    void set_error_at(int row, const std::string& message);
    void refresh();

    // The cell texts of an entry's row, numbered from 1.
    static std::array<std::string, COLUMN_COUNT> row_texts(const FileEntry& entry, int number);
    // The opaque identifier of a row; -1 for a row index out of range.
    int row_id(int row) const;

    // Row identifier -> path of the entry shown in that row; rebuilt with the rows.
    std::unordered_map<int, std::filesystem::path> _paths_by_iid;

  private:
    void _on_tree_select();
    // The cells of `item` from its entry; also the failure's tooltip.
    static void _fill_item(QTreeWidgetItem* item, const FileEntry& entry, int number);
    void _link_scrollbar();

    int _next_iid = 1;
    QMetaObject::Connection _selection_connection;
    QPointer<FileTreeWidget> tree_guard_;
};

}  // namespace tarnwick
