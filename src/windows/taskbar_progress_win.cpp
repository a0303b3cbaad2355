// SPDX-License-Identifier: GPL-3.0-or-later
// ITaskbarList3 on the main window's taskbar button. The COM object is made
// when it is first needed (the button exists by then) and kept; Qt has
// initialised COM on the GUI thread. A shell without a taskbar (Wine, a
// server core) simply shows nothing.
#include <windows.h>

#include <shobjidl.h>

#include <QWidget>

#include "windows/taskbar_progress.h"

namespace tarnwick {

namespace {

TBPFLAG flag_of(TaskbarState state) {
    switch (state) {
        case TaskbarState::None:
            return TBPF_NOPROGRESS;
        case TaskbarState::Normal:
            return TBPF_NORMAL;
        case TaskbarState::Paused:
            return TBPF_PAUSED;
        case TaskbarState::Error:
            return TBPF_ERROR;
    }
    return TBPF_NOPROGRESS;
}

class WindowsTaskbarProgress : public TaskbarProgress {
  public:
    explicit WindowsTaskbarProgress(QWidget* window) : window_(window) {}
    ~WindowsTaskbarProgress() override {
        if (list_) list_->Release();
    }

    void show(TaskbarState state, int percent) override {
        if (!ready()) return;
        const HWND hwnd = reinterpret_cast<HWND>(window_->winId());
        list_->SetProgressState(hwnd, flag_of(state));
        if (state != TaskbarState::None)
            list_->SetProgressValue(hwnd, static_cast<ULONGLONG>(percent), 100);
    }

  private:
    bool ready() {
        if (list_ || tried_) return list_ != nullptr;
        tried_ = true;
        ITaskbarList3* list = nullptr;
        if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_ITaskbarList3, reinterpret_cast<void**>(&list))))
            return false;
        if (FAILED(list->HrInit())) {
            list->Release();
            return false;
        }
        list_ = list;
        return true;
    }

    QWidget* window_;
    ITaskbarList3* list_ = nullptr;
    bool tried_ = false;
};

}  // namespace

std::unique_ptr<TaskbarProgress> make_taskbar_progress(QWidget* window) {
    return std::make_unique<WindowsTaskbarProgress>(window);
}

}  // namespace tarnwick
