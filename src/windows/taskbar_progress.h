// SPDX-License-Identifier: GPL-3.0-or-later
// The taskbar button's progress: on Windows ITaskbarList3 draws a batch's
// progress on the program's taskbar button (paused while a question waits,
// red once files have failed); elsewhere nothing is shown. The main window
// says only what the batch is doing; tests give it a recording one. GUI
// thread only.
#pragma once

#include <memory>

class QWidget;

namespace tarnwick {

enum class TaskbarState {
    None,    // no progress on the button
    Normal,  // a batch under way
    Paused,  // a question waits for the user
    Error,   // files have failed; the batch goes on
};

class TaskbarProgress {
  public:
    virtual ~TaskbarProgress() = default;
    // `percent` 0 to 100; ignored for TaskbarState::None.
    virtual void show(TaskbarState state, int percent) = 0;
};

// The taskbar button of `window` (a top-level window that lives longer than
// the result): ITaskbarList3 on Windows, a no-op elsewhere.
std::unique_ptr<TaskbarProgress> make_taskbar_progress(QWidget* window);

}  // namespace tarnwick
