// SPDX-License-Identifier: GPL-3.0-or-later
// FileListPanel: the file table in the main window's left column. Owns the
// program's one FileListModel, forwards the list commands to it and rebuilds
// the rows, maps selected rows back to paths, and changes one row's status
// while a batch runs. Knows nothing of the main window, which connects itself
// to the panel's signals. GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <QGroupBox>
#include <QTreeWidget>

#include "ui/file_list_model.h"

class QMimeData;
class QScrollBar;
class QWidget;

namespace tarnwick {

using PathList = std::vector<std::filesystem::path>;

// The table widget: a flat, multi-select table that also accepts files and
// folders dragged in from the file manager.
class FileTreeWidget : public QTreeWidget {
    Q_OBJECT
  public:
    explicit FileTreeWidget(QWidget* parent = nullptr);

    // Twelve rows high by default; the layout may stretch or shrink it.
    QSize sizeHint() const override;

    // Column widths scaled to fill `available` pixels, in proportion to the
    // nominal widths, none below `minimum`: every column, the status included,
    // stays in view when the window is narrow.
    static std::vector<int> fit_column_widths(const std::vector<int>& nominal, int available,
                                              int minimum);
    // The same with a minimum per column.
    static std::vector<int> fit_column_widths(const std::vector<int>& nominal, int available,
                                              const std::vector<int>& minimums);

    // How the columns share the table's width on every resize: in proportion
    // to `nominal`, none below `minimum`, and each at least its entry of
    // `figure_widths` (what its figures need to stay whole, "232.2 KB",
    // "-80.4%") while they all fit; otherwise every column makes do with
    // `minimum`. A missing or 0 figure width means `minimum`.
    void set_column_widths(std::vector<int> nominal, int minimum, std::vector<int> figure_widths);
    const std::vector<int>& figure_widths() const { return figure_widths_; }

  signals:
    // The local paths of a drop, in the order the file manager gave them.
    void paths_dropped(const tarnwick::PathList& paths);
    // The Delete key, without modifiers.
    void delete_pressed();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    // The local file paths that a drag carries; empty when it carries none.
    static PathList local_paths(const QMimeData* mime);

    std::vector<int> nominal_widths_;
    int minimum_width_ = 40;
    std::vector<int> figure_widths_;
};

// The group box "파일 목록" with the table (the FileTreeWidget "file_table")
// and its scroll bar ("file_table_scrollbar").
class FileListPanel : public QGroupBox {
    Q_OBJECT
  public:
    // Number, name, format, resolution, size, status, output size, reduction.
    static constexpr std::size_t COLUMN_COUNT = 8;
    // Where a row keeps its row id (column 0's item data): a number given to
    // the row when it was built, never reused, so a rebuilt table has new ids.
    static constexpr int ROW_ID_ROLE = Qt::UserRole + 1;

    explicit FileListPanel(QWidget* parent = nullptr);

    // Adding goes in two steps (FileListModel::plan_add and finish_add), so
    // that the candidates can be checked elsewhere in between; the rows are
    // rebuilt by the second, also when it added nothing.
    PendingAdd plan_add(const PathList& paths) const;
    AddResult finish_add(const PendingAdd& pending, const std::vector<CheckedFile>& checked);
    // Removes the selected files; returns how many.
    int delete_selected();
    void clear();

    int count() const { return model_.get_count(); }
    bool has_files() const { return model_.has_files(); }
    PathList paths() const { return model_.get_paths(); }
    // A copy of the listed files' facts, statuses and last outcomes, in list order.
    std::vector<FileEntry> entries() const { return model_.get_entries(); }
    PathList selected_paths() const;
    // The selected rows (from 0, list order), top to bottom.
    std::vector<int> selected_rows() const;

    // While a batch runs the table takes no selection, keys or drops; its
    // scroll bar still scrolls it.
    void set_locked(bool locked);

    // A new batch: every row gets `status` and loses its last outcome.
    void reset_rows(const std::string& status);
    // The same for the given rows only (from 0); the others keep theirs.
    void reset_rows_at(const std::vector<int>& rows, const std::string& status);
    // The status of the entry at `row` (from 0, list order); nothing when out
    // of range. A batch's events name their file by its place in the list.
    void set_status_at(int row, const std::string& status);
    // A converted file's outcome at `row`: the output's bytes and the share
    // saved fill its two result cells; `note` goes beside the size and into
    // the row's tooltip.
    void set_output_at(int row, std::int64_t output_size, std::optional<double> reduction_rate,
                       const OutputNote& note = {});
    // A failed file's reason at `row`: the row's tooltip tells it.
    void set_error_at(int row, const std::string& message);

    // The cell texts of an entry's row, numbered from 1.
    static std::array<std::string, COLUMN_COUNT> row_texts(const FileEntry& entry, int number);

  signals:
    void selection_changed();
    // Files and folders dropped onto the table; the panel adds nothing itself.
    void paths_dropped(const tarnwick::PathList& paths);
    // The Delete key in the table; the panel deletes nothing itself.
    void delete_pressed();

  private:
    void rebuild_rows();
    // The cells of `item` from its entry; also the failure's tooltip.
    static void fill_item(QTreeWidgetItem* item, const FileEntry& entry, int number);
    void link_scrollbar();

    FileListModel model_;
    FileTreeWidget* table_ = nullptr;
    QScrollBar* scrollbar_ = nullptr;
    // Row id -> path of the entry shown in that row; rebuilt with the rows.
    std::unordered_map<int, std::filesystem::path> paths_by_row_id_;
    int next_row_id_ = 1;
};

}  // namespace tarnwick
