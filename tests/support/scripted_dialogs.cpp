// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/scripted_dialogs.h"

#include <algorithm>
#include <utility>

#include "core/platform/paths.h"

namespace tarnwick {

// Stands in for real dialogs by recording and replaying. The methods that show something log a
// Call first, so the log follows the order in which the program asked. File, folder, yes/no and
// choice questions then take the front of their own queue, so answers must be queued in order
// within one kind, while the order between kinds is free. A test fills the queues beforehand and
// reads the log through count and calls_of.
std::vector<std::filesystem::path> ScriptedDialogs::open_files(QWidget*, const QString& title,
                                                               const QString& filter) {
    calls.push_back({Kind::OpenFiles, title, filter});
    if (file_answers.empty()) return {};
    auto answer = std::move(file_answers.front());
    file_answers.pop_front();
    return answer;
}

std::optional<std::filesystem::path> ScriptedDialogs::choose_folder(
    QWidget*, const std::filesystem::path& start) {
    calls.push_back({Kind::ChooseFolder, QString(), QString::fromStdString(path_text(start))});
    // A queued nullopt also means "cancelled" but uses up its place, so a test can put a cancel
    // between two real answers.
    if (folder_answers.empty()) return std::nullopt;
    auto answer = std::move(folder_answers.front());
    folder_answers.pop_front();
    return answer;
}

void ScriptedDialogs::show_error(QWidget*, const QString& title, const QString& text) {
    calls.push_back({Kind::ShowError, title, text});
}

bool ScriptedDialogs::ask_yes_no(QWidget*, const QString& title, const QString& text) {
    calls.push_back({Kind::AskYesNo, title, text});
    // The call is already logged and the queue not yet read, so the callback can still push the
    // answer to this very question.
    if (on_question) on_question();
    if (yes_no_answers.empty()) return false;
    const bool answer = yes_no_answers.front();
    yes_no_answers.pop_front();
    return answer;
}

std::optional<int> ScriptedDialogs::ask_choice(QWidget*, const QString& title, const QString& text,
                                               const std::vector<QString>& choices,
                                               int default_choice) {
    // The empty braces fill problems, which comes before choices in Call.
    calls.push_back({Kind::AskChoice, title, text, {}, choices, default_choice});
    if (on_question) on_question();
    if (choice_answers.empty()) return std::nullopt;
    const std::optional<int> answer = choice_answers.front();
    choice_answers.pop_front();
    return answer;
}

void ScriptedDialogs::show_file_problems(QWidget*, const QString& title, const QString& text,
                                         const std::vector<FileProblem>& problems) {
    calls.push_back({Kind::ShowFileProblems, title, text, problems});
}

bool ScriptedDialogs::open_with_desktop(const std::filesystem::path& path) {
    calls.push_back({Kind::OpenWithDesktop, QString(), QString::fromStdString(path_text(path))});
    // A plain flag, not a queue: the answer stays the same until the test changes it.
    return desktop_opens;
}

int ScriptedDialogs::count(Kind kind) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                          [kind](const Call& c) { return c.kind == kind; }));
}

std::vector<ScriptedDialogs::Call> ScriptedDialogs::calls_of(Kind kind) const {
    // Copies, so the result stays valid when later calls make the log grow.
    std::vector<Call> result;
    for (const Call& call : calls) {
        if (call.kind == kind) result.push_back(call);
    }
    return result;
}

}  // namespace tarnwick
