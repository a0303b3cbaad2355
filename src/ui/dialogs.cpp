// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/dialogs.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "core/platform/paths.h"

namespace tarnwick {

namespace {

// Turns each request into a modal Qt window or a call to the desktop, and the user's answer into
// plain C++ values. Paths cross between QString and std::filesystem::path through path_of and
// text_of alone, so the text encoding is settled in one place. A cancelled window comes back as an
// empty vector or an absent optional, not as an error. The boxes live on the stack of the method
// that runs them, and nothing is remembered between calls.
std::filesystem::path path_of(const QString& text) { return path_from_utf8(text.toStdString()); }

// QString::fromStdString decodes UTF-8, so path_text has to deliver UTF-8 on each platform.
QString text_of(const std::filesystem::path& path) {
    return QString::fromStdString(path_text(path));
}

}  // namespace

std::vector<std::filesystem::path> NativeDialogs::open_files(QWidget* owner, const QString& title,
                                                             const QString& filter) {
    // The empty directory argument leaves the starting folder to Qt. Cancelling gives an empty
    // list, which passes through the loop as an empty vector.
    const QStringList chosen = QFileDialog::getOpenFileNames(owner, title, QString(), filter);
    std::vector<std::filesystem::path> paths;
    paths.reserve(chosen.size());
    for (const QString& text : chosen) paths.push_back(path_of(text));
    return paths;
}

std::optional<std::filesystem::path> NativeDialogs::choose_folder(
    QWidget* owner, const std::filesystem::path& start) {
    const QString chosen = QFileDialog::getExistingDirectory(
        owner, QStringLiteral("폴더 선택"), start.empty() ? QString() : text_of(start));
    // Qt reports a cancel as a null string; it must not become an empty path, which a caller could
    // take for a chosen folder.
    if (chosen.isEmpty()) return std::nullopt;
    return path_of(chosen);
}

void NativeDialogs::show_error(QWidget* owner, const QString& title, const QString& text) {
    // NoButton keeps Qt's standard buttons out, so that the one added below, with its Korean
    // label, is the only one.
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::NoButton, owner);
    box.addButton(QStringLiteral("확인"), QMessageBox::AcceptRole);
    box.exec();
}

bool NativeDialogs::ask_yes_no(QWidget* owner, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, owner);
    QPushButton* yes = box.addButton(QStringLiteral("예"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("아니요"), QMessageBox::NoRole);
    // "No" takes Enter as well as Esc, so a hasty key press never agrees to anything.
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    // Compares the button itself, because the value exec() returns for custom buttons is not a
    // documented code.
    return box.clickedButton() == yes;
}

std::optional<int> NativeDialogs::ask_choice(QWidget* owner, const QString& title,
                                             const QString& text,
                                             const std::vector<QString>& choices,
                                             int default_choice) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, owner);
    // Kept in the order of `choices`, so that a button's place here is the index to return.
    std::vector<QPushButton*> buttons;
    for (const QString& choice : choices)
        buttons.push_back(box.addButton(choice, QMessageBox::AcceptRole));
    // A default outside the range, such as -1 or 3 with three choices, sets none and leaves the
    // matter to QMessageBox.
    if (default_choice >= 0 && default_choice < static_cast<int>(buttons.size()))
        box.setDefaultButton(buttons[static_cast<std::size_t>(default_choice)]);
    // Esc closes without a choice: an escape button would count as clicked.
    box.addButton(QMessageBox::Cancel)->hide();
    box.exec();
    // With three choices and the second clicked this returns 1. The hidden Cancel button is not in
    // `buttons`, so closing the box matches nothing and ends in nullopt.
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i]) return static_cast<int>(i);
    return std::nullopt;
}

void NativeDialogs::show_file_problems(QWidget* owner, const QString& title, const QString& text,
                                       const std::vector<FileProblem>& problems) {
    FileProblemsDialog dialog(owner, title, text, problems);
    dialog.exec();
}

bool NativeDialogs::open_with_desktop(const std::filesystem::path& path) {
    // fromLocalFile takes the text as a path, so characters such as "#" or "%" in a file name are
    // not read as URL syntax.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(text_of(path)));
}

FileProblemsDialog::FileProblemsDialog(QWidget* owner, const QString& title, const QString& text,
                                       const std::vector<FileProblem>& problems)
    : QDialog(owner) {
    setWindowTitle(title);
    resize(640, 360);
    auto* column = new QVBoxLayout(this);

    auto* text_label = new QLabel(text, this);
    text_label->setObjectName(QStringLiteral("problems_text"));
    // The caller's text is shown literally, even where it resembles markup.
    text_label->setTextFormat(Qt::PlainText);
    text_label->setWordWrap(true);
    column->addWidget(text_label);

    auto* table = new QTreeWidget(this);
    table->setObjectName(QStringLiteral("problems_table"));
    table->setColumnCount(2);
    table->setHeaderLabels({QStringLiteral("파일"), QStringLiteral("이유")});
    table->setRootIsDecorated(false);
    table->setItemsExpandable(false);
    table->setUniformRowHeights(true);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->header()->resizeSection(0, 300);
    table->header()->setStretchLastSection(true);
    // The items have no owner until addTopLevelItems() takes them; adding them in one call spares
    // the view an update for each row.
    QList<QTreeWidgetItem*> items;
    for (const FileProblem& problem : problems) {
        auto* item = new QTreeWidgetItem({problem.file, problem.reason});
        // Long paths and loader messages are clipped in the cells.
        item->setToolTip(0, problem.file);
        item->setToolTip(1, problem.reason);
        items.push_back(item);
    }
    table->addTopLevelItems(items);
    column->addWidget(table, 1);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* close = buttons->addButton(QStringLiteral("닫기"), QDialogButtonBox::AcceptRole);
    close->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    column->addWidget(buttons);
}

// Built on the first call and kept until the program ends. Callers get a reference they must not
// delete.
Dialogs& native_dialogs() {
    static NativeDialogs dialogs;
    return dialogs;
}

}  // namespace tarnwick
