#include "ui/dialogs.h"

#include <algorithm>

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

// ---------------------------------------------------------------- scripted

std::vector<std::filesystem::path> ScriptedDialogs::open_files(QWidget*, const QString& title,
                                                               const QString& filter) {
    calls.push_back({Kind::OPEN_FILES, title, filter});
    if (file_answers.empty()) return {};
    auto answer = std::move(file_answers.front());
    file_answers.pop_front();
    return answer;
}

std::optional<std::filesystem::path> ScriptedDialogs::choose_folder(
    QWidget*, const std::filesystem::path& start) {
    calls.push_back({Kind::CHOOSE_FOLDER, QString(), text_of(start)});
    if (folder_answers.empty()) return std::nullopt;
    auto answer = std::move(folder_answers.front());
    folder_answers.pop_front();
    return answer;
}

void ScriptedDialogs::show_error(QWidget*, const QString& title, const QString& text) {
    calls.push_back({Kind::SHOW_ERROR, title, text});
}

bool ScriptedDialogs::ask_yes_no(QWidget*, const QString& title, const QString& text) {
    calls.push_back({Kind::ASK_YES_NO, title, text});
    if (on_question) on_question();
    if (yes_no_answers.empty()) return false;
    const bool answer = yes_no_answers.front();
    yes_no_answers.pop_front();
    return answer;
}

int ScriptedDialogs::count(Kind kind) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                          [kind](const Call& c) { return c.kind == kind; }));
}

std::vector<ScriptedDialogs::Call> ScriptedDialogs::calls_of(Kind kind) const {
    std::vector<Call> result;
    for (const Call& call : calls) {
        if (call.kind == kind) result.push_back(call);
    }
    return result;
}

}  // namespace tarnwick
