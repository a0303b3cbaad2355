#include "ui/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

#include "core/paths.h"

namespace tarnwick {

namespace {

std::filesystem::path path_of(const QString& text) { return path_from_utf8(text.toStdString()); }

QString text_of(const std::filesystem::path& path) {
    return QString::fromStdString(path_text(path));
}

NativeDialogs& native_dialogs() {
    static NativeDialogs dialogs;
    return dialogs;
}

Dialogs* installed = nullptr;

}  // namespace

std::vector<std::filesystem::path> NativeDialogs::open_files(QWidget* owner, const QString& title,
                                                             const QString& filter) {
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
    if (chosen.isEmpty()) return std::nullopt;
    return path_of(chosen);
}

void NativeDialogs::show_error(QWidget* owner, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::NoButton, owner);
    box.addButton(QStringLiteral("확인"), QMessageBox::AcceptRole);
    box.exec();
}

bool NativeDialogs::ask_yes_no(QWidget* owner, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, owner);
    QPushButton* yes = box.addButton(QStringLiteral("예"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("아니요"), QMessageBox::NoRole);
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

Dialogs& current_dialogs() { return installed ? *installed : native_dialogs(); }

void install_dialogs(Dialogs* dialogs) { installed = dialogs; }

}  // namespace tarnwick
