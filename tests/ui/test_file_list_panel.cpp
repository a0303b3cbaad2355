// SPDX-License-Identifier: GPL-3.0-or-later
// The file list panel: rows rebuilt from the model, the cell texts, selection
// in row order, single-cell status updates, the linked scroll bar and drops.
// The table and its scroll bar are found by their object names.
#include "ui/file_list_panel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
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
    FileListPanelTest() : panel(&parent) {}

    std::vector<fs::path> images(int count, const std::string& prefix = "img") {
        std::vector<fs::path> paths;
        for (int i = 1; i <= count; ++i) {
            paths.push_back(dir / (prefix + std::to_string(i) + ".png"));
            write_image(paths.back(), "PNG", 4 + i, 3);
        }
        return paths;
    }

    AddResult add(const std::vector<fs::path>& paths) { return add_checked(panel, paths); }
    QTreeWidget* table() const { return find_widget<QTreeWidget>(&panel, "file_table"); }
    int rows() const { return table()->topLevelItemCount(); }
    QString cell(int row, int column) const { return table()->topLevelItem(row)->text(column); }
    int row_id(int row) const {
        return table()->topLevelItem(row)->data(0, FileListPanel::ROW_ID_ROLE).toInt();
    }
    std::vector<std::string> column_texts(int column) const {
        std::vector<std::string> texts;
        for (int row = 0; row < rows(); ++row) texts.push_back(cell(row, column).toStdString());
        return texts;
    }
    void select_rows(std::initializer_list<int> row_numbers) {
        for (int row : row_numbers) table()->topLevelItem(row)->setSelected(true);
    }

    TempDir dir;
    QWidget parent;
    FileListPanel panel;
};

TEST_F(FileListPanelTest, TableHasItsColumnsAndStartsEmpty) {
    EXPECT_EQ(panel.title(), "파일 목록");
    EXPECT_EQ(panel.parentWidget(), &parent);
    QTreeWidget* tree = table();
    ASSERT_EQ(tree->columnCount(), 8);
    // The file's own facts and its status, then what the last batch made of it.
    const char* headings[] = {"번호",      "파일명", "원본 형식", "원본 해상도",
                              "원본 용량", "상태",   "결과 용량", "감소율"};
    const int widths[] = {50, 220, 90, 120, 90, 80, 90, 70};
    for (int column = 0; column < 8; ++column) {
        SCOPED_TRACE(column);
        EXPECT_EQ(tree->headerItem()->text(column), QString::fromUtf8(headings[column]));
        // The last column stretches with the table; the others keep their widths.
        if (column < 7) {
            EXPECT_EQ(tree->header()->sectionSize(column), widths[column]);
        }
    }
    EXPECT_EQ(tree->header()->minimumSectionSize(), 40);
    EXPECT_EQ(tree->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_FALSE(tree->rootIsDecorated());
    EXPECT_EQ(rows(), 0);
    EXPECT_FALSE(panel.has_files());
    EXPECT_TRUE(panel.selected_paths().empty());
}

TEST_F(FileListPanelTest, AddingBuildsOneRowPerEntryWithItsTexts) {
    const auto paths = images(2);
    const AddResult result = add(paths);
    EXPECT_EQ(result.added, 2);
    ASSERT_EQ(rows(), 2);
    EXPECT_EQ(column_texts(0), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(column_texts(1), (std::vector<std::string>{"img1.png", "img2.png"}));
    EXPECT_EQ(column_texts(2), (std::vector<std::string>{"PNG", "PNG"}));
    EXPECT_EQ(column_texts(3), (std::vector<std::string>{"5x3", "6x3"}));
    EXPECT_EQ(cell(0, 4).toStdString(), std::to_string(fs::file_size(paths[0])) + " B");
    EXPECT_EQ(column_texts(5), (std::vector<std::string>{"대기", "대기"}));
    EXPECT_NE(row_id(0), row_id(1));
    for (int column = 0; column < 6; ++column) {
        EXPECT_EQ(table()->topLevelItem(0)->textAlignment(column) & Qt::AlignHorizontal_Mask,
                  Qt::AlignLeft);
    }
    // Each row stands for its own file.
    select_rows({1});
    EXPECT_EQ(panel.selected_paths(), (std::vector<fs::path>{paths[1]}));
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
    const FileEntry entry{"/x/a.jpg", "a.jpg",       c.format,         c.width, c.height, c.size,
                          "완료",     c.output_size, c.reduction_rate, c.note,  ""};
    const auto texts = FileListPanel::row_texts(entry, 7);
    EXPECT_EQ(texts[0], "7");
    EXPECT_EQ(texts[1], "a.jpg");
    EXPECT_EQ(texts[2], c.expected[0]);
    EXPECT_EQ(texts[3], c.expected[1]);
    EXPECT_EQ(texts[4], c.expected[2]);
    EXPECT_EQ(texts[5], "완료");
    EXPECT_EQ(texts[6], c.expected_result[0]);
    EXPECT_EQ(texts[7], c.expected_result[1]);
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
    const AddResult again = add(paths);
    EXPECT_EQ(again.added, 0);
    EXPECT_EQ(again.duplicates, 2);
    EXPECT_EQ(column_texts(1), (std::vector<std::string>{"img1.png", "img2.png"}));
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
    EXPECT_EQ(column_texts(0), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(column_texts(1), (std::vector<std::string>{"img2.png", "img3.png"}));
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

// A status changes one cell of one row, without a rebuild; the model keeps
// it, so a rebuild shows it again.
TEST_F(FileListPanelTest, StatusChangesOneCellAndARebuildKeepsIt) {
    const auto paths = images(3);
    add(paths);
    select_rows({0});
    const int first_id = row_id(0);

    panel.set_status_at(1, "처리 중");
    EXPECT_EQ(column_texts(5), (std::vector<std::string>{"대기", "처리 중", "대기"}));
    EXPECT_EQ(column_texts(1), (std::vector<std::string>{"img1.png", "img2.png", "img3.png"}));
    EXPECT_EQ(row_id(0), first_id);  // no rebuild
    EXPECT_EQ(panel.selected_paths(), (std::vector<fs::path>{paths[0]}));
    EXPECT_EQ(panel.entries()[1].status, "처리 중");

    add(paths);  // only duplicates: the rows are rebuilt from the model
    EXPECT_EQ(column_texts(5), (std::vector<std::string>{"대기", "처리 중", "대기"}));
    EXPECT_NE(row_id(0), first_id);
}

TEST_F(FileListPanelTest, SetStatusAtChangesTheRowAtThatPlace) {
    const auto paths = images(3);
    add(paths);
    const int first_id = row_id(0);
    panel.set_status_at(2, "완료");
    panel.set_status_at(0, "실패");
    for (const int outside : {-1, 3, 1000}) panel.set_status_at(outside, "처리 중");
    EXPECT_EQ(column_texts(5), (std::vector<std::string>{"실패", "대기", "완료"}));
    EXPECT_EQ(panel.entries()[2].status, "완료");
    EXPECT_EQ(panel.entries()[0].status, "실패");
    EXPECT_EQ(row_id(0), first_id);  // no rebuild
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
    EXPECT_EQ(column_texts(5), (std::vector<std::string>{"대기", "대기"}));
    EXPECT_EQ(column_texts(6), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(column_texts(7), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(table()->topLevelItem(1)->toolTip(0), "");
    for (const auto& entry : panel.entries()) {
        EXPECT_EQ(entry.status, "대기");
        EXPECT_FALSE(entry.output_size);
        EXPECT_FALSE(entry.reduction_rate);
        EXPECT_EQ(entry.error_message, "");
    }
}

// A batch's outcome lands in one row without a rebuild: a converted file's
// two result cells with its note beside the size and in the tooltip, a
// failed file's reason as the row's tooltip; a later outcome for the same
// row replaces the earlier one, and a rebuild shows what the model holds.
TEST_F(FileListPanelTest, OutcomesFillOneRow) {
    const auto paths = images(3);
    add(paths);
    select_rows({1});
    const int first_id = row_id(0);
    const OutputNote note{"212색", "PNG 색상 줄이기: 212색 (점수 88.1)"};

    panel.set_output_at(0, 2048, 37.5, note);
    panel.set_error_at(2, "Cannot identify image file: /x/img3.png");
    for (const int outside : {-1, 3}) {
        panel.set_output_at(outside, 1, 1.0);
        panel.set_error_at(outside, "outside");
    }
    EXPECT_EQ(column_texts(6), (std::vector<std::string>{"2.0 KB (212색)", "", ""}));
    EXPECT_EQ(column_texts(7), (std::vector<std::string>{"37.5%", "", ""}));
    for (int column = 0; column < 8; ++column) {
        SCOPED_TRACE(column);
        EXPECT_EQ(table()->topLevelItem(2)->toolTip(column),
                  "Cannot identify image file: /x/img3.png");
        EXPECT_EQ(table()->topLevelItem(0)->toolTip(column).toStdString(), note.detail);
        EXPECT_EQ(table()->topLevelItem(1)->toolTip(column), "");
    }
    EXPECT_EQ(row_id(0), first_id);  // no rebuild
    EXPECT_EQ(panel.selected_paths(), (std::vector<fs::path>{paths[1]}));
    EXPECT_EQ(column_texts(1), (std::vector<std::string>{"img1.png", "img2.png", "img3.png"}));
    EXPECT_EQ(panel.entries()[0].output_size, 2048);
    EXPECT_EQ(panel.entries()[2].error_message, "Cannot identify image file: /x/img3.png");

    add(paths);  // only duplicates: the rows are rebuilt from the model
    ASSERT_NE(row_id(0), first_id);
    EXPECT_EQ(column_texts(6), (std::vector<std::string>{"2.0 KB (212색)", "", ""}));
    EXPECT_EQ(table()->topLevelItem(2)->toolTip(3), "Cannot identify image file: /x/img3.png");

    // The next batch's outcome replaces the last one's, in both directions.
    panel.set_error_at(0, "Image file not found: /x/img1.png");
    panel.set_output_at(2, 10, 99.0);
    EXPECT_EQ(column_texts(6), (std::vector<std::string>{"", "", "10 B"}));
    EXPECT_EQ(table()->topLevelItem(0)->toolTip(1), "Image file not found: /x/img1.png");
    EXPECT_EQ(panel.entries()[0].note, OutputNote{});
    EXPECT_EQ(table()->topLevelItem(2)->toolTip(1), "");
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
    const auto first = images(1);
    std::vector<fs::path> many = first;
    for (int i = 0; i < 59; ++i) {
        many.push_back(dir / ("copy" + std::to_string(i) + ".png"));
        fs::copy_file(first[0], many.back());
    }
    add(many);
    parent.resize(500, 300);
    panel.resize(500, 300);
    parent.show();
    QApplication::processEvents();

    QScrollBar* inner = table()->verticalScrollBar();
    auto* scrollbar = find_widget<QScrollBar>(&panel, "file_table_scrollbar");
    ASSERT_NE(scrollbar, inner);
    ASSERT_GT(inner->maximum(), 0);
    EXPECT_EQ(scrollbar->maximum(), inner->maximum());
    EXPECT_EQ(scrollbar->orientation(), Qt::Vertical);

    scrollbar->setValue(7);
    EXPECT_EQ(inner->value(), 7);
    table()->scrollToItem(table()->topLevelItem(59));
    EXPECT_EQ(scrollbar->value(), inner->value());
    EXPECT_EQ(scrollbar->value(), inner->maximum());
}

TEST_F(FileListPanelTest, DroppedLocalFilesAndFoldersReachTheOwner) {
    const auto paths = images(1);
    fs::create_directories(dir / "folder");
    std::vector<fs::path> received;
    int drops = 0;
    QObject::connect(&panel, &FileListPanel::paths_dropped, [&](const PathList& dropped) {
        received = dropped;
        ++drops;
    });

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(path_text(paths[0]))),
                  QUrl::fromLocalFile(QString::fromStdString(path_text(dir / "folder")))});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(table()->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(table()->viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(drops, 1);
    EXPECT_EQ(received, (std::vector<fs::path>{paths[0], dir / "folder"}));
    EXPECT_EQ(rows(), 0);  // the panel itself adds nothing; its owner decides

    // Text or web links are no files: refused, nothing called.
    QMimeData text;
    text.setText("img1.png");
    text.setUrls({QUrl("https://example.org/a.jpg")});
    QDragEnterEvent refused(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(table()->viewport(), &refused);
    EXPECT_FALSE(refused.isAccepted());
    QDropEvent ignored(QPointF(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(table()->viewport(), &ignored);
    EXPECT_EQ(drops, 1);
}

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
    const auto widths = FileTreeWidget::fit_column_widths(nominal, GetParam().available, 40);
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
    EXPECT_EQ(FileTreeWidget::fit_column_widths(nominal, 810, minimums), nominal);
    EXPECT_EQ(FileTreeWidget::fit_column_widths(nominal, 550, minimums),
              (std::vector<int>{40, 128, 52, 80, 70, 50, 70, 60}));
    EXPECT_EQ(FileTreeWidget::fit_column_widths(nominal, 300, minimums), minimums);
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
    const auto* tree = find_widget<FileTreeWidget>(&panel, "file_table");
    const int viewport = tree->viewport()->width();
    ASSERT_LT(viewport, 810);  // narrower than the nominal widths
    ASSERT_EQ(tree->figure_widths().size(), 8u);
    int total = 0;
    for (int column = 0; column < 8; ++column) {
        SCOPED_TRACE(column);
        const int width = tree->header()->sectionSize(column);
        EXPECT_GE(width, tree->figure_widths()[static_cast<std::size_t>(column)]);
        EXPECT_GE(width, 40);
        total += width;
    }
    for (int column : {4, 6, 7})  // original size, output size, reduction
        EXPECT_GT(tree->figure_widths()[static_cast<std::size_t>(column)], 40);
    EXPECT_LE(total, viewport);
}

TEST(FileListPanelFit, ANarrowTableShowsEveryColumn) {
    QWidget parent;
    FileListPanel panel(&parent);
    show_in_parent(panel, parent, 420);
    const auto* tree = find_widget<QTreeWidget>(&panel, "file_table");
    const int viewport = tree->viewport()->width();
    int total = 0;
    for (int column = 0; column < 8; ++column) {
        EXPECT_GE(tree->header()->sectionSize(column), 40);
        total += tree->header()->sectionSize(column);
    }
    EXPECT_LE(total, std::max(viewport, 8 * 40));
    EXPECT_LT(viewport, 650);
}

}  // namespace
}  // namespace tarnwick
