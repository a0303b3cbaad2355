// SPDX-License-Identifier: GPL-3.0-or-later
// FileListPanel: the file table in the main window's left column. Owns the
// program's one FileListModel and shows it through a table model that reads
// the entries only for the rows on screen, so that tens of thousands of files
// cost the window nothing to list, sort or update. Forwards the list commands
// to the model, sorts the list by the heading clicked (the list's order is
// the table's order, which a batch follows), maps selected rows back to
// paths, changes one row while a batch runs and can keep that row in view,
// and offers a right-click menu. Knows nothing of the main window, which
// connects itself to the panel's signals. GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QGroupBox>
#include <QList>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QUrl>

#include "ui/file_list_model.h"

class QAction;
class QCheckBox;
class QMenu;
class QMimeData;
class QScrollBar;
class QWidget;

namespace tarnwick {

using PathList = std::vector<std::filesystem::path>;

class FileTableModel;

// Paints the table's cells: each column elides its text where it can best
// lose it (a name in the middle, a folder at its start, since its last
// folder says most).
class FileCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static Qt::TextElideMode elide_mode(FileColumn column);

  protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

// The table view: a flat, multi-select table that also accepts files and
// folders dragged in from the file manager.
class FileTableView : public QTreeView {
    Q_OBJECT
  public:
    explicit FileTableView(QWidget* parent = nullptr);

    // Twelve rows high by default; the layout may stretch or shrink it.
    QSize sizeHint() const override;

    // Column widths scaled to fill `available` pixels, in proportion to the
    // nominal widths, none below `minimum`: every column, the status included,
    // stays in view when the window is narrow.
    static std::vector<int> fit_column_widths(const std::vector<int>& nominal, int available,
                                              int minimum);
    // The same with a minimum per column. A column of nominal width 0 keeps
    // exactly its minimum (a column fitted to its content).
    static std::vector<int> fit_column_widths(const std::vector<int>& nominal, int available,
                                              const std::vector<int>& minimums);

    // How the columns share the table's width on every resize: in proportion
    // to `nominal`, none below `minimum`, and each at least its entry of
    // `figure_widths` (what its figures need to stay whole, "232.2 KB",
    // "-80.4%") while they all fit; otherwise every column makes do with
    // `minimum`. A missing or 0 figure width means `minimum`.
    void set_column_widths(std::vector<int> nominal, int minimum, std::vector<int> figure_widths);
    const std::vector<int>& figure_widths() const { return figure_widths_; }
    // New figure widths (what the columns show has changed): the columns
    // share the width anew.
    void set_figure_widths(std::vector<int> figure_widths);

    // Whether a drag of files is taken; off while the list may not change.
    void set_accepting_drops(bool accepting) { accepting_drops_ = accepting; }

    // The local file paths among `urls`, in their order. Pure: any thread.
    static PathList local_paths(const QList<QUrl>& urls);

    // What an empty table says in the middle of its view, in the palette's
    // placeholder colour; gone with the first row.
    static QString drop_hint();

  signals:
    // The URLs of a drop that carries local files, as the file manager gave
    // them; turning them into paths is left to the owner (it may be many).
    void urls_dropped(const QList<QUrl>& urls);
    // The Delete key, without modifiers.
    void delete_pressed();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    // Whether a drag carries at least one local file; stops at the first.
    static bool carries_local_file(const QMimeData* mime);
    void fit_columns();

    std::vector<int> nominal_widths_;
    int minimum_width_ = 40;
    std::vector<int> figure_widths_;
    bool accepting_drops_ = true;
    bool drag_accepted_ = false;  // the drag under way, as its entry judged it
};

// The group box "파일 목록" with the table (the FileTableView "file_table"),
// its scroll bar ("file_table_scrollbar"), the check box that keeps a
// batch's current row in view ("follow_current_check", "진행 중인 파일
// 따라가기", on at first) and the table's right-click menu
// ("file_context_menu": "preview_action", "open_folder_action",
// "remove_action").
class FileListPanel : public QGroupBox {
    Q_OBJECT
  public:
    // Number, name, folder, format, resolution, size, status, output size,
    // reduction: FileColumn's order.
    static constexpr std::size_t COLUMN_COUNT = FILE_COLUMN_COUNT;
    static constexpr int column(FileColumn which) { return static_cast<int>(which); }

    explicit FileListPanel(QWidget* parent = nullptr);
    ~FileListPanel() override;

    // Adding goes in two steps (FileListModel::plan_add and finish_add), so
    // that the candidates can be checked elsewhere in between; the rows are
    // rebuilt by the second, also when it added nothing.
    PendingAdd plan_add(const PathList& paths) const;
    AddResult finish_add(const PendingAdd& pending, const std::vector<CheckedFile>& checked);
    // An add prepared elsewhere (FileCheckTask) joins the list; the rows are
    // rebuilt, also when it added nothing.
    AddResult append(PreparedAdd prepared);
    // The listed paths, for planning an add elsewhere.
    std::shared_ptr<const PathKeySet> listed_keys() const { return model_.listed_keys(); }
    // Removes the selected files; returns how many.
    int delete_selected();
    void clear();

    int count() const { return model_.get_count(); }
    bool has_files() const { return model_.has_files(); }
    // The listed paths in the table's order, the order a batch converts them in.
    PathList paths() const { return model_.get_paths(); }
    // A copy of the listed files' facts, statuses and last outcomes, in the
    // table's order.
    std::vector<FileEntry> entries() const { return model_.get_entries(); }
    // The entry shown at `row` (from 0), without a copy; null out of range.
    const FileEntry* entry_at(int row) const;
    PathList selected_paths() const;
    // The selected rows (from 0, the table's order), top to bottom.
    std::vector<int> selected_rows() const;

    // While a batch runs the list keeps its order and its files: no sorting,
    // drops, removal or preview from the menu. It still scrolls and selects.
    void set_locked(bool locked);
    // While an add is under way: no drops and no removal.
    void set_adding(bool adding);

    // The order of the list, as a click on a heading sets it: the rows are
    // sorted and stay so (later adds take their places); the selection
    // stays with its files.
    void sort_by(ListSort sort);
    ListSort sort() const { return model_.sort(); }

    // A new batch: every row gets `status` and loses its last outcome.
    void reset_rows(const std::string& status);
    // The same for the given rows only (from 0); the others keep theirs.
    void reset_rows_at(const std::vector<int>& rows, const std::string& status);
    // The status of the entry at `row` (from 0, the table's order); nothing
    // when out of range. A batch's events name their file by its place among
    // the files the batch was given, which the owner maps to its row.
    void set_status_at(int row, const std::string& status);
    // A converted file's outcome at `row`: the output's bytes and the share
    // saved fill its two result cells; `note` goes beside the size and into
    // the row's tooltip.
    void set_output_at(int row, std::int64_t output_size, std::optional<double> reduction_rate,
                       const OutputNote& note = {});
    // A failed file's reason at `row`: the row's tooltip tells it.
    void set_error_at(int row, const std::string& message);
    // A batch has reached `row`: while "진행 중인 파일 따라가기" is ticked,
    // the table scrolls it to the middle of its view.
    void follow_row(int row);

    // The cell texts of an entry's row, numbered `number`.
    static std::array<std::string, COLUMN_COUNT> row_texts(const FileEntry& entry, int number);
    // One cell's text: what row_texts gives in that column, with the entry's
    // own number.
    static std::string cell_text(const FileEntry& entry, FileColumn which);
    // A cell's tooltip: the full path in the name and folder columns, and a
    // failure's reason or the output's note in every column.
    static std::string cell_tooltip(const FileEntry& entry, FileColumn which);

  signals:
    void selection_changed();
    // Files and folders dropped onto the table; the panel adds nothing itself.
    void urls_dropped(const QList<QUrl>& urls);
    // The Delete key in the table; the panel deletes nothing itself.
    void delete_pressed();
    // The right-click menu's entries: "미리보기" (for the selection),
    // "원본 폴더 열기" (the folder of the file clicked) and "목록에서 삭제"
    // (the selection). The panel acts on none of them itself.
    void preview_requested();
    void open_folder_requested(const std::filesystem::path& file);
    void remove_requested();

  private:
    void build_context_menu();
    void show_context_menu(const QPoint& position);
    // Every row anew from the model; the selection is gone afterwards.
    void rebuild_rows();
    void link_scrollbar();
    // What each column needs to show its heading (with the sort arrow, if
    // sorted by it) and its figures whole; the number and reduction columns
    // are exactly that wide.
    void update_figure_widths();
    void forget_widest_results() { widest_output_text_ = widest_reduction_text_ = 0; }
    int cell_width(const std::string& text) const;
    int heading_width(int column) const;

    FileListModel model_;
    FileTableModel* table_model_ = nullptr;
    FileTableView* table_ = nullptr;
    QScrollBar* scrollbar_ = nullptr;
    QCheckBox* follow_check_ = nullptr;
    QMenu* menu_ = nullptr;
    QAction* preview_action_ = nullptr;
    QAction* open_folder_action_ = nullptr;
    QAction* remove_action_ = nullptr;
    std::filesystem::path menu_file_;  // the file right-clicked
    bool locked_ = false;
    bool adding_ = false;
    // Since the last reset, the widest result shown with its note ("117.3 KB
    // (색상 유지)") and the widest share: their columns are at least as wide.
    int widest_output_text_ = 0;
    int widest_reduction_text_ = 0;
};

}  // namespace tarnwick
