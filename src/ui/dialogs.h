// Native dialogs and message boxes behind a small interface, so that tests can
// answer them: picking files and a folder, an error box and a yes/no question.
// The native implementation uses QFileDialog and QMessageBox with Korean
// button texts; the tests bring their own (tests/support). GUI thread only.
#pragma once

#include <filesystem>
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

}  // namespace tarnwick
