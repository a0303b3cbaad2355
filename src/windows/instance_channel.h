// SPDX-License-Identifier: GPL-3.0-or-later
// The platform half of the one-window handoff (ui/single_instance.h): a
// listener under a per-user name and the sender that reaches it. Linux and
// other Unix systems use QLocalServer / QLocalSocket (a Unix-domain socket
// file that a crashed window leaves behind); Windows a named pipe, which
// vanishes with its process (the Windows Qt here has no network module).
// The listener is made and used on the GUI thread and calls `on_frame` there;
// send_frame blocks and may run on any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QObject;

namespace tarnwick {

enum class HandoffOutcome;

class InstanceListener {
  public:
    virtual ~InstanceListener() = default;
    // Starts listening; a leftover of a dead listener is taken over. False
    // with the reason when a live listener holds the name or it cannot be made.
    virtual bool listen(std::string* error) = 0;
    virtual bool is_listening() const = 0;
};

// `on_frame` gets each complete frame (its length prefix included) on the
// thread of `context`; true when it was one of ours, which the sender is then
// told. The listener never outlives `context`.
std::unique_ptr<InstanceListener> make_instance_listener(
    std::string name, QObject* context, std::function<bool(std::string_view frame)> on_frame);

// Sends one frame and waits for the listener's HANDOFF_ACCEPTED.
HandoffOutcome send_frame(const std::string& name, const std::string& frame,
                          std::chrono::milliseconds timeout, std::string* error);

}  // namespace tarnwick
