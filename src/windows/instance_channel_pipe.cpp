// SPDX-License-Identifier: GPL-3.0-or-later
// The handoff channel on Windows: a named pipe, local clients only, served
// by one thread with overlapped I/O so that closing the window never waits
// on a client. A pipe ends with its process, so a crashed window leaves no
// name behind; FILE_FLAG_FIRST_PIPE_INSTANCE tells a live one.
#include <windows.h>

#include <QMetaObject>
#include <QString>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "ui/single_instance.h"
#include "windows/instance_channel.h"

namespace tarnwick {

namespace {

// How long one client may take to send its message once connected.
constexpr DWORD CLIENT_SILENCE_MS = 10000;

std::wstring pipe_path(const std::string& name) {
    return L"\\\\.\\pipe\\" + QString::fromStdString(name).toStdWString();
}

std::string last_error_text(const char* what) {
    return std::string(what) + " (Windows error " + std::to_string(GetLastError()) + ")";
}

class Handle {
  public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    void reset(HANDLE handle = INVALID_HANDLE_VALUE) {
        if (valid()) CloseHandle(handle_);
        handle_ = handle;
    }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const { return handle_; }

  private:
    HANDLE handle_;
};

// Waits for an overlapped operation on `handle` to end, giving up when `stop`
// is signalled or `timeout_ms` passes (then the operation is cancelled).
// The bytes moved, or -1.
long long finish_overlapped(HANDLE handle, OVERLAPPED& overlapped, HANDLE stop, DWORD timeout_ms) {
    const HANDLE events[2] = {overlapped.hEvent, stop};
    const DWORD count = stop ? 2 : 1;
    const DWORD waited = WaitForMultipleObjects(count, events, FALSE, timeout_ms);
    DWORD moved = 0;
    if (waited == WAIT_OBJECT_0 && GetOverlappedResult(handle, &overlapped, &moved, FALSE))
        return moved;
    CancelIoEx(handle, &overlapped);
    GetOverlappedResult(handle, &overlapped, &moved, TRUE);  // let the cancel land
    return -1;
}

// Starts an overlapped read or write and waits for it as above.
template <class Start>
long long overlapped_io(HANDLE handle, HANDLE stop, DWORD timeout_ms, Start start) {
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.valid()) return -1;
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    DWORD moved = 0;
    if (start(&overlapped, &moved)) {
        GetOverlappedResult(handle, &overlapped, &moved, TRUE);
        return moved;
    }
    if (GetLastError() != ERROR_IO_PENDING) return -1;
    return finish_overlapped(handle, overlapped, stop, timeout_ms);
}

class PipeListener : public InstanceListener {
  public:
    PipeListener(std::string name, QObject* context, std::function<bool(std::string_view)> on_frame)
        : path_(pipe_path(name)), context_(context), on_frame_(std::move(on_frame)) {}

    ~PipeListener() override {
        if (stop_.valid()) SetEvent(stop_.get());
        if (thread_.joinable()) thread_.join();
    }

    bool listen(std::string* error) override {
        stop_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!stop_.valid()) {
            if (error) *error = last_error_text("CreateEvent failed");
            return false;
        }
        // The first instance only: a live window's pipe makes this fail,
        // which is how a second start learns it is second.
        pipe_.reset(CreateNamedPipeW(
            path_.c_str(),
            PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096,
            4096, 0, nullptr));
        if (!pipe_.valid()) {
            if (error)
                *error = GetLastError() == ERROR_ACCESS_DENIED
                             ? std::string("another window listens on this pipe")
                             : last_error_text("CreateNamedPipe failed");
            return false;
        }
        listening_ = true;
        thread_ = std::thread([this] { serve(); });
        return true;
    }

    bool is_listening() const override { return listening_; }

  private:
    // One client at a time: the others wait (WaitNamedPipe) and come next.
    void serve() {
        const HANDLE pipe = pipe_.get();
        while (WaitForSingleObject(stop_.get(), 0) != WAIT_OBJECT_0) {
            const long long connected =
                overlapped_io(pipe, stop_.get(), INFINITE, [&](OVERLAPPED* o, DWORD*) {
                    if (ConnectNamedPipe(pipe, o)) return true;
                    return GetLastError() == ERROR_PIPE_CONNECTED;
                });
            if (connected >= 0) serve_client(pipe);
            DisconnectNamedPipe(pipe);
        }
        listening_ = false;
    }

    void serve_client(HANDLE pipe) {
        std::string buffer;
        char chunk[4096];
        std::optional<std::size_t> size;
        while (!(size = complete_frame_size(buffer))) {
            const long long got = overlapped_io(
                pipe, stop_.get(), CLIENT_SILENCE_MS, [&](OVERLAPPED* o, DWORD* moved) {
                    return ReadFile(pipe, chunk, sizeof chunk, moved, o) != FALSE;
                });
            if (got <= 0) return;
            buffer.append(chunk, static_cast<std::size_t>(got));
        }
        if (*size == 0) return;
        buffer.resize(*size);
        // The frame is judged and delivered on the GUI thread; this thread
        // waits for the verdict so the answer tells the truth. The call owns
        // what it reads: a stop may leave it queued behind us.
        auto frame = std::make_shared<const std::string>(std::move(buffer));
        auto verdict = std::make_shared<std::atomic<int>>(-1);
        auto on_frame = on_frame_;
        const bool queued = QMetaObject::invokeMethod(
            context_, [on_frame, frame, verdict] { *verdict = on_frame(*frame) ? 1 : 0; },
            Qt::QueuedConnection);
        if (!queued) return;
        while (verdict->load() < 0) {
            // A stop comes from the GUI thread, which then cannot answer.
            if (WaitForSingleObject(stop_.get(), 20) == WAIT_OBJECT_0) return;
        }
        if (verdict->load() != 1) return;
        const char answer = HANDOFF_ACCEPTED;
        overlapped_io(pipe, stop_.get(), CLIENT_SILENCE_MS, [&](OVERLAPPED* o, DWORD* moved) {
            return WriteFile(pipe, &answer, 1, moved, o) != FALSE;
        });
        FlushFileBuffers(pipe);
    }

    std::wstring path_;
    QObject* context_;
    std::function<bool(std::string_view)> on_frame_;
    Handle stop_;
    Handle pipe_;
    std::atomic<bool> listening_{false};
    std::thread thread_;
};

}  // namespace

std::unique_ptr<InstanceListener> make_instance_listener(
    std::string name, QObject* context, std::function<bool(std::string_view)> on_frame) {
    return std::make_unique<PipeListener>(std::move(name), context, std::move(on_frame));
}

HandoffOutcome send_frame(const std::string& name, const std::string& frame,
                          std::chrono::milliseconds timeout, std::string* error) {
    const std::wstring path = pipe_path(name);
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout.count());
    auto remaining = [&]() -> DWORD {
        const ULONGLONG now = GetTickCount64();
        return now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    };
    Handle pipe;
    for (;;) {
        pipe.reset(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
        if (pipe.valid()) break;
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND) {
            if (error) *error = "no window listens";
            return HandoffOutcome::NoListener;
        }
        // Another start is being served; ours comes next.
        if (code != ERROR_PIPE_BUSY || remaining() == 0 ||
            !WaitNamedPipeW(path.c_str(), remaining())) {
            if (error) *error = last_error_text("the running window's pipe cannot be opened");
            return code == ERROR_PIPE_BUSY ? HandoffOutcome::Failed : HandoffOutcome::NoListener;
        }
    }
    // The window we hand over to may come to the front: Windows lets only
    // the foreground process (this fresh start) grant that.
    ULONG server = 0;
    if (GetNamedPipeServerProcessId(pipe.get(), &server)) AllowSetForegroundWindow(server);

    std::size_t sent = 0;
    while (sent < frame.size()) {
        const DWORD part = static_cast<DWORD>(std::min<std::size_t>(frame.size() - sent, 65536));
        const long long wrote =
            overlapped_io(pipe.get(), nullptr, remaining(), [&](OVERLAPPED* o, DWORD* moved) {
                return WriteFile(pipe.get(), frame.data() + sent, part, moved, o) != FALSE;
            });
        if (wrote <= 0) {
            if (error) *error = last_error_text("sending to the running window failed");
            return HandoffOutcome::Failed;
        }
        sent += static_cast<std::size_t>(wrote);
    }
    char answer = 0;
    const long long got =
        overlapped_io(pipe.get(), nullptr, remaining(), [&](OVERLAPPED* o, DWORD* moved) {
            return ReadFile(pipe.get(), &answer, 1, moved, o) != FALSE;
        });
    if (got != 1 || answer != HANDOFF_ACCEPTED) {
        if (error) *error = "the running window did not answer";
        return HandoffOutcome::Failed;
    }
    return HandoffOutcome::Delivered;
}

}  // namespace tarnwick
