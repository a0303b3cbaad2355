// SPDX-License-Identifier: GPL-3.0-or-later
// Outside Windows the taskbar shows no progress of ours.
#include "windows/taskbar_progress.h"

namespace tarnwick {

namespace {

class NoTaskbarProgress : public TaskbarProgress {
  public:
    void show(TaskbarState, int) override {}
};

}  // namespace

std::unique_ptr<TaskbarProgress> make_taskbar_progress(QWidget*) {
    return std::make_unique<NoTaskbarProgress>();
}

}  // namespace tarnwick
