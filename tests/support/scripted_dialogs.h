// SPDX-License-Identifier: GPL-3.0-or-later
// Dialogs that answer like a user at the keyboard, for the widget tests:
// answers come from queues (an empty queue answers "cancelled" / "no") and
// every call is recorded in order. GUI thread only.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include <QString>

#include "ui/dialogs.h"

namespace tarnwick {

class ScriptedDialogs : public Dialogs {
  public:
    enum class Kind {
        OpenFiles,
        ChooseFolder,
        ShowError,
        AskYesNo,
        AskChoice,
        ShowFileProblems,
        OpenWithDesktop
    };
    struct Call {
        Kind kind;
        QString title;
        // the filter for OpenFiles, the start folder for ChooseFolder, the
        // path for OpenWithDesktop
        QString text;
        std::vector<FileProblem> problems = {};  // ShowFileProblems
        std::vector<QString> choices = {};       // AskChoice, and its default
        int default_choice = -1;
    };

    std::deque<std::vector<std::filesystem::path>> file_answers;
    std::deque<std::optional<std::filesystem::path>> folder_answers;
    std::deque<bool> yes_no_answers;
    // ask_choice's answers (an index, or nothing for a closed box); an empty
    // queue closes the box.
    std::deque<std::optional<int>> choice_answers;
    // What open_with_desktop answers; nothing is ever launched.
    bool desktop_opens = true;
    std::vector<Call> calls;
    // Called at the start of every ask_yes_no and ask_choice, before answering;
    // lets a test
    // look at the window while the question is "open".
    std::function<void()> on_question;

    std::vector<std::filesystem::path> open_files(QWidget* owner, const QString& title,
                                                  const QString& filter) override;
    std::optional<std::filesystem::path> choose_folder(QWidget* owner,
                                                       const std::filesystem::path& start) override;
    void show_error(QWidget* owner, const QString& title, const QString& text) override;
    bool ask_yes_no(QWidget* owner, const QString& title, const QString& text) override;
    std::optional<int> ask_choice(QWidget* owner, const QString& title, const QString& text,
                                  const std::vector<QString>& choices, int default_choice) override;
    void show_file_problems(QWidget* owner, const QString& title, const QString& text,
                            const std::vector<FileProblem>& problems) override;
    bool open_with_desktop(const std::filesystem::path& path) override;

    int count(Kind kind) const;
    // The calls of one kind, in order.
    std::vector<Call> calls_of(Kind kind) const;
};

}  // namespace tarnwick
