// SPDX-License-Identifier: GPL-3.0-or-later
// The file list panel: rows rebuilt from the model, the cell texts and
// tooltips, selection in row order, single-row status updates, sorting by a
// heading, the right-click menu, following a batch's row, the linked scroll
// bar, drops, and the columns' widths. The table and its parts are found by
// their object names.
#include "ui/file_list_panel.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QColor>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPalette>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/paths.h"
#include "support/qt_environment.h"
#include "support/test_support.h"
#include "support/widget_helpers.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::find_widget;
using test::TempDir;
using test::write_image;

constexpr int kNumber = FileListPanel::column(FileColumn::Number);
constexpr int kName = FileListPanel::column(FileColumn::Name);
constexpr int kFolder = FileListPanel::column(FileColumn::Folder);
constexpr int kFormat = FileListPanel::column(FileColumn::Format);
constexpr int kResolution = FileListPanel::column(FileColumn::Resolution);
constexpr int kSize = FileListPanel::column(FileColumn::Size);
constexpr int kStatus = FileListPanel::column(FileColumn::Status);
constexpr int kOutput = FileListPanel::column(FileColumn::OutputSize);
constexpr int kReduction = FileListPanel::column(FileColumn::Reduction);

// Adds as the window does: the paths are sorted out, the candidates checked
// (here, one after another), then the rows are built.
AddResult add_checked(FileListPanel& panel, const std::vector<fs::path>& paths) {
    const PendingAdd pending = panel.plan_add(paths);
    std::vector<CheckedFile> checked;
    for (const fs::path& candidate : pending.candidates) checked.push_back(check_file(candidate));
    return panel.finish_add(pending, checked);
}

class FileListPanelTest : public ::testing::Test {
  protected:
    FileListPanelTest() : panel(&parent) {
        // Each rebuild of the rows resets the table's model.
        QObject::connect(table()->model(), &QAbstractItemModel::modelReset, [this] { ++rebuilds; });
    }

    // `count` files of one picture: img1.png and its copies copy1.png and so on.
    std::vector<fs::path> copies(int count) {
        std::vector<fs::path> many = images(1);
        for (int i = 1; i < count; ++i) {
            many.push_back(dir / ("copy" + std::to_string(i) + ".png"));
            fs::copy_file(many.front(), many.back());
        }
        return many;
    }

    std::vector<fs::path> images(int count, const std::string& prefix = "img") {
        std::vector<fs::path> paths;
        for (int i = 1; i <= count; ++i) {
            paths.push_back(dir / (prefix + std::to_string(i) + ".png"));
            write_image(paths.back(), "PNG", 4 + i, 3);
        }
        return paths;
    }

    AddResult add(const std::vector<fs::path>& paths) { return add_checked(panel, paths); }
    FileTableView* table() const { return find_widget<FileTableView>(&panel, "file_table"); }
    int rows() const { return test::row_count(table()); }
    QString cell(int row, int column) const { return test::cell_text(table(), row, column); }
    QString tooltip(int row, int column) const { return test::cell_tooltip(table(), row, column); }
    std::vector<std::string> column_texts(int column) const {
        std::vector<std::string> texts;
        for (int row = 0; row < rows(); ++row) texts.push_back(cell(row, column).toStdString());
        return texts;
    }
    void select_rows(std::initializer_list<int> row_numbers) {
        for (int row : row_numbers) test::select_row(table(), row);
    }
    // The panel at a size that shows its rows, laid out.
    void show_panel(int width = 500, int height = 300) {
        parent.resize(width, height);
        panel.resize(width, height);
        parent.show();
        QApplication::processEvents();
    }
    // A right-click on `row`'s name; the menu that opens, if any.
    QMenu* right_click(int row) {
        const QRect cell_rect = table()->visualRect(table()->model()->index(row, kName));
        QContextMenuEvent event(QContextMenuEvent::Mouse, cell_rect.center(),
                                table()->viewport()->mapToGlobal(cell_rect.center()));
        QApplication::sendEvent(table()->viewport(), &event);
        auto* menu = find_widget<QMenu>(&panel, "file_context_menu");
        return menu->isVisible() ? menu : nullptr;
    }
    QAction* action(const char* name) const { return find_widget<QAction>(&panel, name); }

    TempDir dir;
    QWidget parent;
    FileListPanel panel;
    int rebuilds = 0;
};

TEST_F(FileListPanelTest, TableHasItsColumnsAndStartsEmpty) {
    EXPECT_EQ(panel.title(), "파일 목록");
    EXPECT_EQ(panel.parentWidget(), &parent);
    FileTableView* tree = table();
    ASSERT_EQ(tree->model()->columnCount(), 9);
    // The file's number, name and folder, its own facts and its status, then
    // what the last batch made of it.
    const char* headings[] = {"번호",      "파일명", "폴더",      "원본 형식", "원본 해상도",
                              "원본 용량", "상태",   "결과 용량", "감소율"};
    const int widths[] = {0, 220, 120, 90, 120, 90, 80, 90, 0};
    const QFontMetrics metrics = tree->fontMetrics();
    for (int column = 0; column < 9; ++column) {
        SCOPED_TRACE(column);
        EXPECT_EQ(tree->model()->headerData(column, Qt::Horizontal).toString(),
                  QString::fromUtf8(headings[column]));
        if (widths[column] > 0) {
            EXPECT_EQ(tree->header()->sectionSize(column), widths[column]);
        } else {
            // Fitted to what it shows: here its heading, and nothing more than a margin.
            const int heading = metrics.horizontalAdvance(QString::fromUtf8(headings[column]));
            EXPECT_GT(tree->header()->sectionSize(column), heading);
            EXPECT_LT(tree->header()->sectionSize(column), heading + 40);
        }
    }
    EXPECT_EQ(tree->header()->minimumSectionSize(), 40);
    EXPECT_EQ(tree->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_FALSE(tree->rootIsDecorated());
    EXPECT_EQ(tree->textElideMode(), Qt::ElideMiddle);  // names lose their middle
    // Sorted by number, the order added, and sortable by a click on any heading.
    EXPECT_TRUE(tree->header()->sectionsClickable());
    EXPECT_TRUE(tree->header()->isSortIndicatorShown());
    EXPECT_EQ(tree->header()->sortIndicatorSection(), kNumber);
    EXPECT_EQ(tree->header()->sortIndicatorOrder(), Qt::AscendingOrder);
    EXPECT_EQ(panel.sort(), ListSort{});
    auto* follow = find_widget<QCheckBox>(&panel, "follow_current_check");
    EXPECT_EQ(follow->text(), "진행 중인 파일 따라가기");
    EXPECT_TRUE(follow->isChecked());
    EXPECT_EQ(rows(), 0);
    EXPECT_FALSE(panel.has_files());
    EXPECT_TRUE(panel.selected_paths().empty());
}

TEST_F(FileListPanelTest, AddingBuildsOneRowPerEntryWithItsTexts) {
    const auto paths = images(2);
    const AddResult result = add(paths);
    EXPECT_EQ(result.added, 2);
    ASSERT_EQ(rows(), 2);
    EXPECT_EQ(column_texts(kNumber), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(column_texts(kName), (std::vector<std::string>{"img1.png", "img2.png"}));
    // Added by themselves: the name of their folder.
    const std::string folder = path_text(dir.path().filename());
    EXPECT_EQ(column_texts(kFolder), (std::vector<std::string>{folder, folder}));
    EXPECT_EQ(column_texts(kFormat), (std::vector<std::string>{"PNG", "PNG"}));
    EXPECT_EQ(column_texts(kResolution), (std::vector<std::string>{"5x3", "6x3"}));
    EXPECT_EQ(cell(0, kSize).toStdString(), std::to_string(fs::file_size(paths[0])) + " B");
    EXPECT_EQ(column_texts(kStatus), (std::vector<std::string>{"대기", "대기"}));
    for (int column = 0; column < 9; ++column) {
        const auto alignment =
            table()->model()->index(0, column).data(Qt::TextAlignmentRole).value<Qt::Alignment>();
        EXPECT_EQ(alignment & Qt::AlignHorizontal_Mask, Qt::AlignLeft) << column;
    }
    // The whole path where the name may be cut, the folder's where the folder may.
    EXPECT_EQ(tooltip(1, kName).toStdString(), path_text(paths[1]));
    EXPECT_EQ(tooltip(1, kFolder).toStdString(), path_text(dir.path()));
    EXPECT_EQ(tooltip(1, kSize), "");
    // Each row stands for its own file.
    select_rows({1});
    EXPECT_EQ(panel.selected_paths(), (std::vector<fs::path>{paths[1]}));
    EXPECT_EQ(panel.entry_at(1)->path, paths[1]);
    EXPECT_EQ(panel.entry_at(2), nullptr);
    EXPECT_EQ(panel.entry_at(-1), nullptr);
}

struct RowTextCase {
    const char* label;
    std::string format;
    int width, height;
    std::int64_t size;
    std::array<std::string, 3> expected;  // format, resolution, size
    std::optional<std::int64_t> output_size = std::nullopt;
    std::optional<double> reduction_rate = std::nullopt;
    std::array<std::string, 2> expected_result = {"", ""};  // output size, reduction
    OutputNote note = {};
};

class RowTextsTest : public ::testing::TestWithParam<RowTextCase> {};

TEST_P(RowTextsTest, CellTextsOfAnEntry) {
    const RowTextCase& c = GetParam();
    const FileEntry entry{
        "/x/a.jpg",    "a.jpg",          c.format, c.width, c.height,    c.size, "완료",
        c.output_size, c.reduction_rate, c.note,   "",      "2023/여름", 3};
    const auto texts = FileListPanel::row_texts(entry, 7);
    EXPECT_EQ(texts[kNumber], "7");
    EXPECT_EQ(texts[kName], "a.jpg");
    EXPECT_EQ(texts[kFolder], "2023/여름");
    EXPECT_EQ(texts[kFormat], c.expected[0]);
    EXPECT_EQ(texts[kResolution], c.expected[1]);
    EXPECT_EQ(texts[kSize], c.expected[2]);
    EXPECT_EQ(texts[kStatus], "완료");
    EXPECT_EQ(texts[kOutput], c.expected_result[0]);
    EXPECT_EQ(texts[kReduction], c.expected_result[1]);
    // One cell at a time gives the same, with the entry's own number.
    for (int column = 1; column < 9; ++column) {
        EXPECT_EQ(FileListPanel::cell_text(entry, static_cast<FileColumn>(column)),
                  texts[static_cast<std::size_t>(column)])
            << column;
    }
    EXPECT_EQ(FileListPanel::cell_text(entry, FileColumn::Number), "3");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RowTextsTest,
    ::testing::Values(
        RowTextCase{"full_hd", "JPEG", 1920, 1080, 1048575, {"JPEG", "1920x1080", "1024.0 KB"}},
        RowTextCase{"one_mebibyte", "PNG", 1, 1, 1048576, {"PNG", "1x1", "1.0 MB"}},
        RowTextCase{"no_width", "WEBP", 0, 50, 10, {"WEBP", "-", "10 B"}},
        RowTextCase{"no_height", "WEBP", 50, 0, 0, {"WEBP", "-", "0 B"}},
        RowTextCase{"no_format", "", 3, 4, 1536, {"-", "3x4", "1.5 KB"}},
        RowTextCase{"converted_smaller",
                    "JPEG",
                    4000,
                    3000,
                    3'500'000,
                    {"JPEG", "4000x3000", "3.3 MB"},
                    1'008'000,
                    71.2,
                    {"984.4 KB", "71.2%"}},
        RowTextCase{"converted_at_the_automatic_quality",
                    "JPEG",
                    4000,
                    3000,
                    3'500'000,
                    {"JPEG", "4000x3000", "3.3 MB"},
                    1'008'000,
                    71.2,
                    {"984.4 KB (화질 76)", "71.2%"},
                    {"화질 76", "자동 화질 76 (점수 80.4)"}},
        RowTextCase{"converted_larger",
                    "PNG",
                    10,
                    10,
                    1000,
                    {"PNG", "10x10", "1000 B"},
                    2252,
                    -125.2,
                    {"2.2 KB", "-125.2%"}},
        RowTextCase{"converted_from_nothing",
                    "PNG",
                    1,
                    1,
                    0,
                    {"PNG", "1x1", "0 B"},
                    67,
                    std::nullopt,
                    {"67 B", "-"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(FileListPanelTest, AddingOnlyDuplicatesRebuildsRowsAndClearsSelection) {
    const auto paths = images(2);
    add(paths);
    select_rows({0});
    int notifications = 0;
    QObject::connect(&panel, &FileListPanel::selection_changed, [&] { ++notifications; });
    const int before = rebuilds;
    const AddResult again = add(paths);
    EXPECT_EQ(again.added, 0);
    EXPECT_EQ(again.duplicates, 2);
    EXPECT_EQ(rebuilds, before + 1);
    EXPECT_EQ(column_texts(kName), (std::vector<std::string>{"img1.png", "img2.png"}));
    EXPECT_TRUE(panel.selected_paths().empty());
    EXPECT_GE(notifications, 1);  // the selection did change
}

TEST_F(FileListPanelTest, SelectedPathsComeInRowOrder) {
    const auto paths = images(3);
    add(paths);
    select_rows({2, 0});
    EXPECT_EQ(panel.selected_paths(), (std::vector<fs::path>{paths[0], paths[2]}));
}

TEST_F(FileListPanelTest, SelectionChangesCallTheCallback) {
    add(images(2));
    int calls = 0;
    QObject::connect(&panel, &FileListPanel::selection_changed, [&] { ++calls; });
    select_rows({1});
    EXPECT_EQ(calls, 1);
    table()->clearSelection();
    EXPECT_EQ(calls, 2);
}

TEST_F(FileListPanelTest, DeleteSelectedRemovesRowsAndRenumbers) {
    const auto paths = images(3);
    add(paths);
    EXPECT_EQ(panel.delete_selected(), 0);  // nothing selected
    EXPECT_EQ(rows(), 3);

    select_rows({0});
    EXPECT_EQ(panel.delete_selected(), 1);
    EXPECT_EQ(column_texts(kNumber), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(column_texts(kName), (std::vector<std::string>{"img2.png", "img3.png"}));
    EXPECT_EQ(panel.paths(), (std::vector<fs::path>{paths[1], paths[2]}));
    // The renumbered rows still stand for their own files.
    select_rows({0, 1});
    EXPECT_EQ(panel.selected_paths(), (std::vector<fs::path>{paths[1], paths[2]}));

    panel.clear();
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(panel.count(), 0);
    EXPECT_TRUE(panel.paths().empty());
    EXPECT_TRUE(panel.selected_paths().empty());
}

// A status changes one row, without a rebuild; the model keeps it, so a
// rebuild shows it again.
TEST_F(FileListPanelTest, StatusChangesOneCellAndARebuildKeepsIt) {
    const auto paths = images(3);
    add(paths);
    select_rows({0});
    const int before = rebuilds;
    std::vector<int> changed_rows;
    QObject::connect(table()->model(), &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex& to) {
                         for (int row = from.row(); row <= to.row(); ++row)
                             changed_rows.push_back(row);
                     });

    panel.set_status_at(1, "처리 중");
    EXPECT_EQ(column_texts(kStatus), (std::vector<std::string>{"대기", "처리 중", "대기"}));
    EXPECT_EQ(column_texts(kName), (std::vector<std::string>{"img1.png", "img2.png", "img3.png"}));
    EXPECT_EQ(rebuilds, before);  // no rebuild
    EXPECT_EQ(changed_rows, (std::vector<int>{1}));
    EXPECT_EQ(panel.selected_paths(), (std::vector<fs::path>{paths[0]}));
    EXPECT_EQ(panel.entries()[1].status, "처리 중");

    add(paths);  // only duplicates: the rows are rebuilt from the model
    EXPECT_EQ(column_texts(kStatus), (std::vector<std::string>{"대기", "처리 중", "대기"}));
    EXPECT_EQ(rebuilds, before + 1);
}

TEST_F(FileListPanelTest, SetStatusAtChangesTheRowAtThatPlace) {
    const auto paths = images(3);
    add(paths);
    const int before = rebuilds;
    panel.set_status_at(2, "완료");
    panel.set_status_at(0, "실패");
    for (const int outside : {-1, 3, 1000}) panel.set_status_at(outside, "처리 중");
    EXPECT_EQ(column_texts(kStatus), (std::vector<std::string>{"실패", "대기", "완료"}));
    EXPECT_EQ(panel.entries()[2].status, "완료");
    EXPECT_EQ(panel.entries()[0].status, "실패");
    EXPECT_EQ(rebuilds, before);  // no rebuild
}

// A new batch starts every row afresh: its status, no result cells, no reason.
TEST_F(FileListPanelTest, ResetRowsSetsEveryStatusAndForgetsTheOutcomes) {
    const auto paths = images(2);
    add(paths);
    panel.set_status_at(0, "완료");
    panel.set_output_at(0, 2048, 37.5);
    panel.set_status_at(1, "실패");
    panel.set_error_at(1, "Cannot identify image file");
    panel.reset_rows("대기");
    EXPECT_EQ(column_texts(kStatus), (std::vector<std::string>{"대기", "대기"}));
    EXPECT_EQ(column_texts(kOutput), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(column_texts(kReduction), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(tooltip(1, kStatus), "");
    EXPECT_EQ(tooltip(1, kName).toStdString(), path_text(paths[1]));
    for (const auto& entry : panel.entries()) {
        EXPECT_EQ(entry.status, "대기");
        EXPECT_FALSE(entry.output_size);
        EXPECT_FALSE(entry.reduction_rate);
        EXPECT_EQ(entry.error_message, "");
    }
}

// A batch's outcome lands in one row without a rebuild: a converted file's
// two result cells with its note beside the size and in the tooltip, a
// failed file's reason as the row's tooltip (after the path, where the
// tooltip gives one); a later outcome for the same row replaces the earlier
// one, and a rebuild shows what the model holds.
TEST_F(FileListPanelTest, OutcomesFillOneRow) {
    const auto paths = images(3);
    add(paths);
    select_rows({1});
    const int before = rebuilds;
    const OutputNote note{"212색", "PNG 색상 줄이기: 212색 (점수 88.1)"};

    panel.set_output_at(0, 2048, 37.5, note);
    panel.set_error_at(2, "Cannot identify image file: /x/img3.png");
    for (const int outside : {-1, 3}) {
        panel.set_output_at(outside, 1, 1.0);
        panel.set_error_at(outside, "outside");
    }
    EXPECT_EQ(column_texts(kOutput), (std::vector<std::string>{"2.0 KB (212색)", "", ""}));
    EXPECT_EQ(column_texts(kReduction), (std::vector<std::string>{"37.5%", "", ""}));
    const std::string reason = "Cannot identify image file: /x/img3.png";
    for (int column = 0; column < 9; ++column) {
        SCOPED_TRACE(column);
        std::string where;
        if (column == kName) where = path_text(paths[2]) + "\n";
        if (column == kFolder) where = path_text(dir.path()) + "\n";
        EXPECT_EQ(tooltip(2, column).toStdString(), where + reason);
        if (column != kName && column != kFolder) {
            EXPECT_EQ(tooltip(0, column).toStdString(), note.detail);
            EXPECT_EQ(tooltip(1, column), "");
        }
    }
    EXPECT_EQ(tooltip(0, kName).toStdString(), path_text(paths[0]) + "\n" + note.detail);
    EXPECT_EQ(rebuilds, before);  // no rebuild
    EXPECT_EQ(panel.selected_paths(), (std::vector<fs::path>{paths[1]}));
    EXPECT_EQ(column_texts(kName), (std::vector<std::string>{"img1.png", "img2.png", "img3.png"}));
    EXPECT_EQ(panel.entries()[0].output_size, 2048);
    EXPECT_EQ(panel.entries()[2].error_message, reason);

    add(paths);  // only duplicates: the rows are rebuilt from the model
    ASSERT_EQ(rebuilds, before + 1);
    EXPECT_EQ(column_texts(kOutput), (std::vector<std::string>{"2.0 KB (212색)", "", ""}));
    EXPECT_EQ(tooltip(2, kResolution).toStdString(), reason);

    // The next batch's outcome replaces the last one's, in both directions.
    panel.set_error_at(0, "Image file not found: /x/img1.png");
    panel.set_output_at(2, 10, 99.0);
    EXPECT_EQ(column_texts(kOutput), (std::vector<std::string>{"", "", "10 B"}));
    EXPECT_EQ(tooltip(0, kFormat), "Image file not found: /x/img1.png");
    EXPECT_EQ(panel.entries()[0].note, OutputNote{});
    EXPECT_EQ(tooltip(2, kFormat), "");
    EXPECT_EQ(panel.entries()[2].error_message, "");
}

TEST_F(FileListPanelTest, SelectedRowsComeInRowOrder) {
    add(images(4));
    EXPECT_TRUE(panel.selected_rows().empty());
    select_rows({3, 1});
    EXPECT_EQ(panel.selected_rows(), (std::vector<int>{1, 3}));
}

// Only the Delete key itself asks the owner; other keys, and Delete with a
// modifier, are the table's as before.
TEST_F(FileListPanelTest, DeleteKeyTellsTheOwner) {
    add(images(2));
    int calls = 0;
    auto press = [this](int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(table(), &event);
    };
    press(Qt::Key_Delete);  // nobody listens yet: nothing happens
    EXPECT_EQ(rows(), 2);
    QObject::connect(&panel, &FileListPanel::delete_pressed, [&] { ++calls; });
    press(Qt::Key_Delete);
    EXPECT_EQ(calls, 1);
    press(Qt::Key_Backspace);
    press(Qt::Key_Delete, Qt::ShiftModifier);
    press(Qt::Key_A);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(rows(), 2);  // the panel itself deletes nothing
}

TEST_F(FileListPanelTest, ScrollBarAndTableMoveTogether) {
    add(copies(60));
    show_panel();

    QScrollBar* inner = table()->verticalScrollBar();
    auto* scrollbar = find_widget<QScrollBar>(&panel, "file_table_scrollbar");
    ASSERT_NE(scrollbar, inner);
    ASSERT_GT(inner->maximum(), 0);
    EXPECT_EQ(scrollbar->maximum(), inner->maximum());
    EXPECT_EQ(scrollbar->orientation(), Qt::Vertical);

    scrollbar->setValue(7);
    EXPECT_EQ(inner->value(), 7);
    table()->scrollTo(table()->model()->index(59, 0));
    EXPECT_EQ(scrollbar->value(), inner->value());
    EXPECT_EQ(scrollbar->value(), inner->maximum());
}

// A drop hands the owner its URLs as they came; which are local files and
// folders is the owner's to find out (off the window's thread). A drag is
// judged once, when it enters.
TEST_F(FileListPanelTest, DroppedLocalFilesAndFoldersReachTheOwner) {
    const auto paths = images(1);
    fs::create_directories(dir / "folder");
    QList<QUrl> received;
    int drops = 0;
    QObject::connect(&panel, &FileListPanel::urls_dropped, [&](const QList<QUrl>& urls) {
        received = urls;
        ++drops;
    });

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(path_text(paths[0]))),
                  QUrl("https://example.org/b.jpg"),
                  QUrl::fromLocalFile(QString::fromStdString(path_text(dir / "folder")))});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(table()->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDragMoveEvent move(QPoint(6, 6), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(table()->viewport(), &move);
    EXPECT_TRUE(move.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(table()->viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(drops, 1);
    EXPECT_EQ(received, mime.urls());
    EXPECT_EQ(FileTableView::local_paths(received),
              (std::vector<fs::path>{paths[0], dir / "folder"}));
    EXPECT_EQ(rows(), 0);  // the panel itself adds nothing; its owner decides

    // Text or web links are no files: refused, nothing called.
    QMimeData text;
    text.setText("img1.png");
    text.setUrls({QUrl("https://example.org/a.jpg")});
    QDragEnterEvent refused(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(table()->viewport(), &refused);
    EXPECT_FALSE(refused.isAccepted());
    QDragMoveEvent refused_move(QPoint(6, 6), Qt::CopyAction, &text, Qt::LeftButton,
                                Qt::NoModifier);
    QApplication::sendEvent(table()->viewport(), &refused_move);
    EXPECT_FALSE(refused_move.isAccepted());
    QDropEvent ignored(QPointF(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(table()->viewport(), &ignored);
    EXPECT_EQ(drops, 1);
}

// While an add is under way or a batch runs the list may not change: drags
// of files are refused and the Delete key reaches nobody. The table itself
// stays usable: it scrolls and selects.
TEST_F(FileListPanelTest, NoDropsOrDeletesWhileTheListMayNotChange) {
    add(copies(40));
    show_panel();
    int drops = 0, deletes = 0;
    QObject::connect(&panel, &FileListPanel::urls_dropped, [&] { ++drops; });
    QObject::connect(&panel, &FileListPanel::delete_pressed, [&] { ++deletes; });
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(path_text(dir / "img1.png")))});
    const auto try_drop = [&] {
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(table()->viewport(), &enter);
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(table()->viewport(), &drop);
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        QApplication::sendEvent(table(), &key);
        return enter.isAccepted();
    };

    struct State {
        const char* label;
        bool adding, locked, takes_changes;
    } states[] = {{"adding", true, false, false},
                  {"batch", false, true, false},
                  {"both", true, true, false},
                  {"idle", false, false, true}};
    for (const State& state : states) {
        SCOPED_TRACE(state.label);
        panel.set_adding(state.adding);
        panel.set_locked(state.locked);
        const int drops_before = drops, deletes_before = deletes;
        EXPECT_EQ(try_drop(), state.takes_changes);
        EXPECT_EQ(drops - drops_before, state.takes_changes ? 1 : 0);
        EXPECT_EQ(deletes - deletes_before, state.takes_changes ? 1 : 0);
        EXPECT_TRUE(table()->isEnabled());
        // Scrolling and selecting go on.
        table()->verticalScrollBar()->setValue(5);
        EXPECT_EQ(table()->verticalScrollBar()->value(), 5);
        table()->verticalScrollBar()->setValue(0);
        table()->clearSelection();
        select_rows({2});
        EXPECT_EQ(panel.selected_rows(), (std::vector<int>{2}));
    }
}

// ---------------------------------------------------------------- sorting

// A click on a heading puts the list in that column's order: the rows, the
// paths a batch takes and the places the batch's events name all follow it,
// the selection stays with its files and each keeps its number. Clicking
// again turns the order round.
TEST_F(FileListPanelTest, SortingByAHeadingReordersTheList) {
    std::vector<fs::path> paths;
    for (const auto& [name, width] : std::vector<std::pair<std::string, int>>{
             {"b10.png", 30}, {"a.png", 10}, {"b9.png", 20}, {"C.png", 5}}) {
        paths.push_back(dir / name);
        write_image(paths.back(), "PNG", width, 4);
    }
    add(paths);
    select_rows({1});  // a.png
    QHeaderView* header = table()->header();

    header->setSortIndicator(kName, Qt::AscendingOrder);  // as a click does
    EXPECT_EQ(panel.sort(), (ListSort{FileColumn::Name, false}));
    EXPECT_EQ(column_texts(kName),
              (std::vector<std::string>{"a.png", "b9.png", "b10.png", "C.png"}));
    EXPECT_EQ(column_texts(kNumber), (std::vector<std::string>{"2", "3", "1", "4"}));
    EXPECT_EQ(panel.paths(), (std::vector<fs::path>{paths[1], paths[2], paths[0], paths[3]}));
    EXPECT_EQ(panel.selected_paths(), (std::vector<fs::path>{paths[1]}));
    EXPECT_EQ(panel.selected_rows(), (std::vector<int>{0}));
    // A row's place is the shown one: the event for place 2 lands on b10.png.
    panel.set_status_at(2, "완료");
    EXPECT_EQ(panel.entries()[2].path, paths[0]);
    EXPECT_EQ(cell(2, kStatus), "완료");

    header->setSortIndicator(kName, Qt::DescendingOrder);
    EXPECT_EQ(column_texts(kName),
              (std::vector<std::string>{"C.png", "b10.png", "b9.png", "a.png"}));
    EXPECT_EQ(panel.selected_paths(), (std::vector<fs::path>{paths[1]}));

    header->setSortIndicator(kResolution, Qt::AscendingOrder);
    EXPECT_EQ(column_texts(kResolution), (std::vector<std::string>{"5x4", "10x4", "20x4", "30x4"}));

    // Back to the order added.
    panel.sort_by({});
    EXPECT_EQ(header->sortIndicatorSection(), kNumber);
    EXPECT_EQ(panel.paths(), paths);
}

// Files added to a sorted list take their places in its order; files
// removed close up the numbers, which keep the order added.
TEST_F(FileListPanelTest, ASortedListStaysSorted) {
    const auto first = images(3, "m");  // m1, m2, m3
    add(first);
    panel.sort_by({FileColumn::Name, true});
    EXPECT_EQ(column_texts(kName), (std::vector<std::string>{"m3.png", "m2.png", "m1.png"}));
    const auto more = images(2, "k");  // k1, k2: after every m, going down
    std::vector<fs::path> later = {more[0], dir / "z.png", more[1]};
    write_image(later[1], "PNG", 3, 3);
    add(later);
    EXPECT_EQ(column_texts(kName), (std::vector<std::string>{"z.png", "m3.png", "m2.png", "m1.png",
                                                             "k2.png", "k1.png"}));
    EXPECT_EQ(column_texts(kNumber), (std::vector<std::string>{"5", "3", "2", "1", "6", "4"}));
    select_rows({1});  // m3
    panel.delete_selected();
    EXPECT_EQ(column_texts(kNumber), (std::vector<std::string>{"4", "2", "1", "5", "3"}));
    EXPECT_EQ(column_texts(kName),
              (std::vector<std::string>{"z.png", "m2.png", "m1.png", "k2.png", "k1.png"}));
}

// While a batch runs the order is the batch's: a heading takes no click and
// a sort asked for anyway is refused. Afterwards sorting works again.
TEST_F(FileListPanelTest, NoSortingWhileLocked) {
    const auto paths = images(3);
    add(paths);
    panel.set_locked(true);
    EXPECT_FALSE(table()->header()->sectionsClickable());
    EXPECT_TRUE(table()->header()->isSortIndicatorShown());
    panel.sort_by({FileColumn::Name, true});
    EXPECT_EQ(panel.paths(), paths);
    EXPECT_EQ(panel.sort(), ListSort{});
    panel.set_locked(false);
    EXPECT_TRUE(table()->header()->sectionsClickable());
    panel.sort_by({FileColumn::Name, true});
    EXPECT_EQ(panel.paths(), (std::vector<fs::path>{paths[2], paths[1], paths[0]}));
}

// ---------------------------------------------------------------- the menu

// A right-click opens the menu for the row under the mouse: outside the
// selection it selects that row alone, inside it keeps the selection. Its
// entries tell the owner; "원본 폴더 열기" names the file clicked.
TEST_F(FileListPanelTest, RightClickMenuActsOnTheRowClicked) {
    const auto paths = images(4);
    add(paths);
    show_panel();
    int previews = 0, removals = 0;
    std::vector<fs::path> folders_asked;
    QObject::connect(&panel, &FileListPanel::preview_requested, [&] { ++previews; });
    QObject::connect(&panel, &FileListPanel::remove_requested, [&] { ++removals; });
    QObject::connect(&panel, &FileListPanel::open_folder_requested,
                     [&](const fs::path& file) { folders_asked.push_back(file); });

    select_rows({0, 1});
    QMenu* menu = right_click(3);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(panel.selected_rows(), (std::vector<int>{3}));
    std::vector<QString> texts;
    for (const QAction* entry : menu->actions())
        if (!entry->isSeparator()) texts.push_back(entry->text());
    EXPECT_EQ(texts, (std::vector<QString>{"미리보기", "원본 폴더 열기", "목록에서 삭제"}));
    for (const char* name : {"preview_action", "open_folder_action", "remove_action"})
        EXPECT_TRUE(action(name)->isEnabled()) << name;
    action("open_folder_action")->trigger();
    EXPECT_EQ(folders_asked, (std::vector<fs::path>{paths[3]}));
    menu->hide();

    select_rows({1});  // rows 1 and 3
    ASSERT_NE(right_click(1), nullptr);
    EXPECT_EQ(panel.selected_rows(), (std::vector<int>{1, 3}));
    action("preview_action")->trigger();
    action("remove_action")->trigger();
    action("open_folder_action")->trigger();
    EXPECT_EQ(previews, 1);
    EXPECT_EQ(removals, 1);
    EXPECT_EQ(folders_asked, (std::vector<fs::path>{paths[3], paths[1]}));
    EXPECT_EQ(rows(), 4);  // the panel removes nothing itself
    find_widget<QMenu>(&panel, "file_context_menu")->hide();

    // Below the last row there is no file to act on: no menu.
    const QRect last = table()->visualRect(table()->model()->index(3, kName));
    const QPoint empty_space(last.center().x(), last.bottom() + 40);
    QContextMenuEvent below(QContextMenuEvent::Mouse, empty_space,
                            table()->viewport()->mapToGlobal(empty_space));
    QApplication::sendEvent(table()->viewport(), &below);
    EXPECT_FALSE(find_widget<QMenu>(&panel, "file_context_menu")->isVisible());
}

struct MenuStateCase {
    const char* label;
    bool adding, locked;
    bool preview, remove;  // enabled
};

class MenuStateTest : public FileListPanelTest,
                      public ::testing::WithParamInterface<MenuStateCase> {};

// What the menu offers follows what the list allows: the folder always,
// the preview not during a batch, removal only while the list may change.
TEST_P(MenuStateTest, EntriesFollowWhatTheListAllows) {
    add(images(2));
    show_panel();
    panel.set_adding(GetParam().adding);
    panel.set_locked(GetParam().locked);
    QMenu* menu = right_click(0);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(action("preview_action")->isEnabled(), GetParam().preview);
    EXPECT_TRUE(action("open_folder_action")->isEnabled());
    EXPECT_EQ(action("remove_action")->isEnabled(), GetParam().remove);
    menu->hide();
}

INSTANTIATE_TEST_SUITE_P(States, MenuStateTest,
                         ::testing::Values(MenuStateCase{"idle", false, false, true, true},
                                           MenuStateCase{"adding", true, false, true, false},
                                           MenuStateCase{"batch", false, true, false, false}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------- following a batch

// With "진행 중인 파일 따라가기" ticked, the row a batch has reached comes
// into view; unticked, the table stays where the user left it.
TEST_F(FileListPanelTest, FollowingKeepsTheBatchsRowInView) {
    add(copies(80));
    show_panel(500, 300);
    const auto in_view = [this](int row) {
        return table()->viewport()->rect().contains(
            table()->visualRect(table()->model()->index(row, 0)));
    };
    ASSERT_FALSE(in_view(70));
    panel.follow_row(70);
    EXPECT_TRUE(in_view(70));
    EXPECT_TRUE(in_view(69));  // with the rows around it
    EXPECT_TRUE(in_view(71));

    find_widget<QCheckBox>(&panel, "follow_current_check")->click();
    table()->scrollToTop();
    panel.follow_row(60);
    EXPECT_FALSE(in_view(60));
    EXPECT_EQ(table()->verticalScrollBar()->value(), 0);
    panel.follow_row(500);  // out of range: nothing
}

// The drop hint of an empty list, in two themes: painted in the palette's
// placeholder colour in the middle of the view, and gone once a row is
// there (and back when the list is emptied).
struct HintTheme {
    const char* name;
    QColor base;
    QColor placeholder;
};

class DropHintTest : public FileListPanelTest, public ::testing::WithParamInterface<HintTheme> {
  protected:
    static int distance(const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
               std::abs(a.blue() - b.blue());
    }
    struct Painted {
        int middle = 0;      // pixels off the base colour in the middle third
        int elsewhere = 0;   // in the rest of the view
        int closest = 1000;  // the least distance of any pixel to the placeholder colour
    };
    Painted painted() {
        QApplication::processEvents();
        const QImage image = table()->viewport()->grab().toImage();
        Painted found;
        for (int y = 0; y < image.height(); ++y) {
            const bool middle = y > image.height() / 3 && y < 2 * image.height() / 3;
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                found.closest = std::min(found.closest, distance(pixel, GetParam().placeholder));
                if (distance(pixel, GetParam().base) > 40)
                    ++(middle ? found.middle : found.elsewhere);
            }
        }
        return found;
    }
};

TEST_P(DropHintTest, ShownOnlyWhileTheListIsEmpty) {
    QPalette palette = table()->palette();
    palette.setColor(QPalette::Base, GetParam().base);
    palette.setColor(QPalette::PlaceholderText, GetParam().placeholder);
    table()->setPalette(palette);
    show_panel(500, 300);

    const Painted empty = painted();
    EXPECT_GT(empty.middle, 50);  // a line of text, not a stray pixel
    EXPECT_EQ(empty.elsewhere, 0);
    EXPECT_LT(empty.closest, 30);  // in the placeholder's colour

    add(images(1));
    ASSERT_EQ(rows(), 1);
    const Painted listed = painted();
    EXPECT_EQ(listed.middle, 0);
    EXPECT_GT(listed.closest, 60);

    panel.clear();
    EXPECT_GT(painted().middle, 50);
}

INSTANTIATE_TEST_SUITE_P(
    Themes, DropHintTest,
    ::testing::Values(HintTheme{"light", QColor(255, 255, 255), QColor(200, 30, 30)},
                      HintTheme{"dark", QColor(30, 30, 30), QColor(40, 220, 90)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

struct FitCase {
    int available;
    std::vector<int> expected;
};

class FitColumnWidths : public testing::TestWithParam<FitCase> {};

TEST_P(FitColumnWidths, FillsTheTableWithoutDroppingBelowTheMinimum) {
    const std::vector<int> nominal = {50, 220, 90, 120, 90, 80};
    const auto widths = FileTableView::fit_column_widths(nominal, GetParam().available, 40);
    EXPECT_EQ(widths, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Widths, FitColumnWidths,
    testing::Values(
        // Exactly the nominal widths: unchanged.
        FitCase{650, {50, 220, 90, 120, 90, 80}},
        // Wider: every column grows in proportion, the rest goes to the name.
        FitCase{1300, {100, 440, 180, 240, 180, 160}},
        // Narrower: every column shrinks in proportion, the status stays in view.
        FitCase{520, {40, 176, 72, 96, 72, 64}},
        // Much narrower: small columns stop at 40, the others share the rest.
        FitCase{300, {40, 91, 40, 49, 40, 40}},
        // Too narrow for all: every column keeps its minimum.
        FitCase{100, {40, 40, 40, 40, 40, 40}}));

// With a minimum per column, the columns that need it keep it and the
// others share what is left; the name gives way most.
TEST(FileListPanelFit, PerColumnMinimumsHoldWhileTheyFit) {
    const std::vector<int> nominal = {50, 220, 90, 120, 90, 80, 90, 70};
    const std::vector<int> minimums = {40, 40, 40, 80, 70, 50, 70, 60};
    EXPECT_EQ(FileTableView::fit_column_widths(nominal, 810, minimums), nominal);
    EXPECT_EQ(FileTableView::fit_column_widths(nominal, 550, minimums),
              (std::vector<int>{40, 128, 52, 80, 70, 50, 70, 60}));
    EXPECT_EQ(FileTableView::fit_column_widths(nominal, 300, minimums), minimums);
}

// A column of nominal width 0 is fitted to its content: it keeps exactly its
// minimum however wide the table, and the others share the rest.
TEST(FileListPanelFit, ColumnsOfNoNominalWidthKeepTheirMinimum) {
    const std::vector<int> nominal = {0, 200, 100, 0};
    const std::vector<int> minimums = {30, 40, 40, 55};
    for (const int available : {400, 800, 1600}) {
        SCOPED_TRACE(available);
        const auto widths = FileTableView::fit_column_widths(nominal, available, minimums);
        EXPECT_EQ(widths[0], 30);
        EXPECT_EQ(widths[3], 55);
        EXPECT_EQ(widths[0] + widths[1] + widths[2] + widths[3], available);
        EXPECT_NEAR(widths[1], 2 * widths[2], 2);
    }
}

// Shows the panel alone in `parent`, at the given width, laid out.
void show_in_parent(FileListPanel& panel, QWidget& parent, int width) {
    auto* layout = new QVBoxLayout(&parent);
    layout->addWidget(&panel);
    parent.resize(width, 300);
    parent.show();
    QCoreApplication::processEvents();
}

// At the width the main window gives it, the table shows the figures whole.
TEST(FileListPanelFit, FiguresStayWholeInATableOfUsualWidth) {
    QWidget parent;
    FileListPanel panel(&parent);
    show_in_parent(panel, parent, 600);
    const auto* tree = find_widget<FileTableView>(&panel, "file_table");
    const int viewport = tree->viewport()->width();
    ASSERT_LT(viewport, 810);  // narrower than the nominal widths
    ASSERT_EQ(tree->figure_widths().size(), 9u);
    int total = 0;
    for (int column = 0; column < 9; ++column) {
        SCOPED_TRACE(column);
        const int width = tree->header()->sectionSize(column);
        EXPECT_GE(width, tree->figure_widths()[static_cast<std::size_t>(column)]);
        EXPECT_GE(width, 40);
        total += width;
    }
    for (int column : {kSize, kOutput})
        EXPECT_GT(tree->figure_widths()[static_cast<std::size_t>(column)], 40) << column;
    // Before any batch the reduction shows nothing: its heading sets its width.
    const int heading = tree->header()->fontMetrics().horizontalAdvance(
        tree->model()->headerData(kReduction, Qt::Horizontal).toString());
    EXPECT_GT(tree->figure_widths()[static_cast<std::size_t>(kReduction)], heading);
    EXPECT_LE(total, viewport);
}

TEST(FileListPanelFit, ANarrowTableShowsEveryColumn) {
    QWidget parent;
    FileListPanel panel(&parent);
    show_in_parent(panel, parent, 420);
    const auto* tree = find_widget<FileTableView>(&panel, "file_table");
    const int viewport = tree->viewport()->width();
    int total = 0;
    for (int column = 0; column < 9; ++column) {
        EXPECT_GE(tree->header()->sectionSize(column), 40);
        total += tree->header()->sectionSize(column);
    }
    EXPECT_LE(total, std::max(viewport, 9 * 40));
    EXPECT_LT(viewport, 650);
}

// The number and the results are as wide as what they show, however wide
// the table: the number as its longest number or its heading, the result and
// the reduction as their widest text since the batch began (a result with
// its note: "(화질 76)", "(색상 유지)") or their figures. The name and the
// folder take the rest.
TEST(FileListPanelFit, NumberAndResultsFitTheirContent) {
    TempDir dir;
    QWidget parent;
    FileListPanel panel(&parent);
    std::vector<fs::path> paths;
    for (int i = 0; i < 1200; ++i) {
        paths.push_back(dir / ("p" + std::to_string(i) + ".png"));
        if (i == 0)
            write_image(paths[0], "PNG", 4, 4);
        else
            fs::create_hard_link(paths[0], paths.back());
    }
    show_in_parent(panel, parent, 600);
    auto* tree = find_widget<FileTableView>(&panel, "file_table");
    const auto width_of = [tree](int column) { return tree->header()->sectionSize(column); };
    const int number_empty = width_of(kNumber);
    const int reduction_empty = width_of(kReduction);
    const int output_empty = width_of(kOutput);

    add_checked(panel, {paths.begin(), paths.begin() + 9});  // numbers of one digit
    EXPECT_EQ(width_of(kNumber), number_empty);              // the heading is wider
    add_checked(panel, {paths.begin() + 9, paths.end()});    // up to four digits
    const QFontMetrics metrics = tree->fontMetrics();
    const int four_digits = metrics.horizontalAdvance(QStringLiteral("1200"));
    EXPECT_GE(width_of(kNumber), four_digits);
    EXPECT_LT(width_of(kNumber), four_digits + 40);

    parent.resize(1100, 300);
    QCoreApplication::processEvents();
    const int name_wide = width_of(kName);
    EXPECT_EQ(width_of(kReduction), reduction_empty);  // wider table, same columns
    parent.resize(700, 300);
    QCoreApplication::processEvents();
    EXPECT_LT(width_of(kName), name_wide);
    EXPECT_EQ(width_of(kReduction), reduction_empty);

    // A share wider than the heading widens its column, until the next batch.
    panel.set_output_at(3, 1'000'000, -12345.6);
    const int share = metrics.horizontalAdvance(QStringLiteral("-12345.6%"));
    EXPECT_GE(width_of(kReduction), share);
    EXPECT_GT(width_of(kReduction), reduction_empty);
    panel.reset_rows("대기");
    EXPECT_EQ(width_of(kReduction), reduction_empty);

    // A result with its note widens the result's column whole, until the
    // next batch; the name gives the room.
    panel.set_output_at(5, 117'300, 35.1, OutputNote{"색상 유지", "색상을 줄이면 파일이 더 커져"});
    const int noted = metrics.horizontalAdvance(QString::fromStdString(
        FileListPanel::cell_text(*panel.entry_at(5), FileColumn::OutputSize)));
    EXPECT_GT(noted, output_empty);
    EXPECT_GE(width_of(kOutput), noted);
    EXPECT_LT(width_of(kName), name_wide);
    panel.reset_rows("대기");
    EXPECT_EQ(width_of(kOutput), output_empty);
}

}  // namespace
}  // namespace tarnwick
