// SPDX-License-Identifier: GPL-3.0-or-later
// The dialogs' own widgets, read without running them: the list of files
// with their problems.
#include "ui/dialogs.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include "support/qt_environment.h"
#include "support/widget_helpers.h"

namespace tarnwick {
namespace {

using test::find_widget;

TEST(FileProblemsDialog, ListsEveryFileWithItsReason) {
    const std::vector<FileProblem> problems = {
        {"/photos/broken.jpg", "읽을 수 없음: Cannot identify image file: /photos/broken.jpg"},
        {"/photos/layers.psd", "지원하지 않는 파일"},
        {"/photos/a.jpg", "이미 목록에 있음"},
    };
    FileProblemsDialog dialog(nullptr, "추가하지 못한 파일",
                              "파일 3개를 목록에 추가하지 못했습니다.", problems);
    EXPECT_EQ(dialog.windowTitle(), "추가하지 못한 파일");
    EXPECT_EQ(find_widget<QLabel>(&dialog, "problems_text")->text(),
              "파일 3개를 목록에 추가하지 못했습니다.");
    const QTreeWidget* table = find_widget<QTreeWidget>(&dialog, "problems_table");
    ASSERT_EQ(table->columnCount(), 2);
    EXPECT_EQ(table->headerItem()->text(0), "파일");
    EXPECT_EQ(table->headerItem()->text(1), "이유");
    ASSERT_EQ(table->topLevelItemCount(), 3);
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        const QTreeWidgetItem* item = table->topLevelItem(row);
        EXPECT_EQ(item->text(0), problems[static_cast<std::size_t>(row)].file);
        EXPECT_EQ(item->text(1), problems[static_cast<std::size_t>(row)].reason);
        // Long paths and messages are clipped in the cells; the tooltip has them whole.
        EXPECT_EQ(item->toolTip(1), problems[static_cast<std::size_t>(row)].reason);
    }

    // One button, "닫기", which closes the dialog.
    const auto buttons = dialog.findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->text(), "닫기");
    dialog.show();
    buttons[0]->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(FileProblemsDialog, AnEmptyListIsAnEmptyTable) {
    FileProblemsDialog dialog(nullptr, "t", "", {});
    EXPECT_EQ(find_widget<QTreeWidget>(&dialog, "problems_table")->topLevelItemCount(), 0);
}

}  // namespace
}  // namespace tarnwick
