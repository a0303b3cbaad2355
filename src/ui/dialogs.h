// Native dialogs and message boxes behind a small interface, so that tests can
// answer them: picking files and a folder, an error box and a yes/no question.
// The native implementation uses QFileDialog and QMessageBox with Korean
// button texts. GUI thread only.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include <QString>

class QWidget;

namespace tarnwick {

class Dialogs {
  public:
    virtual ~Dialogs() = default;

    // Several existing files; empty when the dialog was cancelled.
    virtual std::vector<std::filesystem::path> open_files(QWidget* owner, const QString& title,
                                                          const QString& filter) = 0;
    // One folder, starting in `start` (the platform's choice when empty);
    // absent when the dialog was cancelled.
    virtual std::optional<std::filesystem::path> choose_folder(
        QWidget* owner, const std::filesystem::path& start) = 0;
    // Modal error box with one "확인" button.
    virtual void show_error(QWidget* owner, const QString& title, const QString& text) = 0;
    // Modal question with "예" and "아니요"; true for "예".
    virtual bool ask_yes_no(QWidget* owner, const QString& title, const QString& text) = 0;
};

class NativeDialogs : public Dialogs {
  public:
    std::vector<std::filesystem::path> open_files(QWidget* owner, const QString& title,
                                                  const QString& filter) override;
    std::optional<std::filesystem::path> choose_folder(QWidget* owner,
                                                       const std::filesystem::path& start) override;
    void show_error(QWidget* owner, const QString& title, const QString& text) override;
    bool ask_yes_no(QWidget* owner, const QString& title, const QString& text) override;
};

// The dialogs used where none is passed explicitly: the native ones unless a
// test installed others. install_dialogs(nullptr) restores the native ones.
Dialogs& current_dialogs();
void install_dialogs(Dialogs* dialogs);

// For tests: answers from queues (an empty queue answers "cancelled" / "no")
// and a record of every call in order.
class ScriptedDialogs : public Dialogs {
  public:
    enum class Kind { OPEN_FILES, CHOOSE_FOLDER, SHOW_ERROR, ASK_YES_NO };
    struct Call {
        Kind kind;
        QString title;
        QString text;  // the filter for OPEN_FILES, the start folder for CHOOSE_FOLDER
    };

    std::deque<std::vector<std::filesystem::path>> file_answers;
    std::deque<std::optional<std::filesystem::path>> folder_answers;
    std::deque<bool> yes_no_answers;
    std::vector<Call> calls;
    // Called at the start of every ask_yes_no, before answering; lets a test
    // look at the window while the question is "open".
    std::function<void()> on_question;

    std::vector<std::filesystem::path> open_files(QWidget* owner, const QString& title,
                                                  const QString& filter) override;
    std::optional<std::filesystem::path> choose_folder(QWidget* owner,
                                                       const std::filesystem::path& start) override;
    void show_error(QWidget* owner, const QString& title, const QString& text) override;
    bool ask_yes_no(QWidget* owner, const QString& title, const QString& text) override;

    int count(Kind kind) const;
    // The calls of one kind, in order.
    std::vector<Call> calls_of(Kind kind) const;
};

// Installs scripted dialogs for the lifetime of a test scope.
class ScopedDialogs {
  public:
    explicit ScopedDialogs(Dialogs* dialogs) { install_dialogs(dialogs); }
    ~ScopedDialogs() { install_dialogs(nullptr); }
    ScopedDialogs(const ScopedDialogs&) = delete;
    ScopedDialogs& operator=(const ScopedDialogs&) = delete;
};

}  // namespace tarnwick
