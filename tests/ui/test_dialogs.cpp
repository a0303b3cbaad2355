// The dialogs' own widgets, read without running them: the list of files
// with their problems.
#include "ui/dialogs.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include "support/qt_environment.h"

namespace tarnwick {
namespace {

TEST(FileProblemsDialog, ListsEveryFileWithItsReason) {
    const std::vector<FileProblem> problems = {
        {"/photos/broken.jpg", "읽을 수 없음: Cannot identify image file: /photos/broken.jpg"},
        {"/photos/anim.gif", "지원하지 않는 파일"},
        {"/photos/a.jpg", "이미 목록에 있음"},
    };
    FileProblemsDialog dialog(nullptr, "추가하지 못한 파일",
                              "파일 3개를 목록에 추가하지 못했습니다.", problems);
    EXPECT_EQ(dialog.windowTitle(), "추가하지 못한 파일");
    EXPECT_EQ(dialog.text_label->text(), "파일 3개를 목록에 추가하지 못했습니다.");
    ASSERT_EQ(dialog.table->columnCount(), 2);
    EXPECT_EQ(dialog.table->headerItem()->text(0), "파일");
    EXPECT_EQ(dialog.table->headerItem()->text(1), "이유");
    ASSERT_EQ(dialog.table->topLevelItemCount(), 3);
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        const QTreeWidgetItem* item = dialog.table->topLevelItem(row);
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
    EXPECT_EQ(dialog.table->topLevelItemCount(), 0);
}

}  // namespace
}  // namespace tarnwick
