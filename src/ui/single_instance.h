// SPDX-License-Identifier: GPL-3.0-or-later
// One window per user: a start that finds a window already running hands it
// the paths it was given and ends; the running window listens for them.
//
// The handoff travels over a per-user local channel (a Unix-domain socket
// through QLocalServer on Linux, a named pipe on Windows, whose Qt build has
// no network module) as one framed message: a 4-byte big-endian length, then
// the magic "TWKH", a version byte and the strings, each a 4-byte big-endian
// length and its UTF-8 bytes: the sender's working directory first (so that
// relative paths resolve where the user typed them), then the paths in the
// order given. The listener answers one byte, HANDOFF_ACCEPTED, once it has
// taken the message, so the sender knows it arrived.
//
// The framing rules are pure functions (any thread). SingleInstance lives on
// the GUI thread and emits paths_received there; hand_over blocks and may be
// called from any thread that has no listener of its own to serve.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>

namespace tarnwick {

class InstanceListener;
using PathList = std::vector<std::filesystem::path>;

inline constexpr std::uint8_t HANDOFF_VERSION = 1;
inline constexpr char HANDOFF_ACCEPTED = 'K';
// A message beyond this is refused unread: thousands of long paths fit.
inline constexpr std::uint32_t HANDOFF_MAX_BYTES = 16u * 1024u * 1024u;
// Set, it names the channel instead of the per-user default; tests use it so
// that they never meet the user's own window.
inline constexpr const char* INSTANCE_NAME_VARIABLE = "TARNWICK_INSTANCE_NAME";

struct Handoff {
    std::string working_directory;   // UTF-8
    std::vector<std::string> paths;  // UTF-8, as given
    friend bool operator==(const Handoff&, const Handoff&) = default;
};

// The framed message, length prefix included.
std::string encode_handoff(const Handoff& handoff);
// The size of the first complete frame in `buffer` (prefix included): absent
// while more bytes are needed. A frame that announces more than
// HANDOFF_MAX_BYTES is reported as 0, which the reader takes as garbage.
std::optional<std::size_t> complete_frame_size(std::string_view buffer);
// The message of one complete frame; absent when it is not one of ours (wrong
// magic or version, lengths that disagree, text that is not UTF-8).
std::optional<Handoff> decode_handoff(std::string_view frame);
// The paths made absolute against the sender's working directory, in order,
// "." and ".." removed; empty entries are dropped.
PathList resolve_handoff(const Handoff& handoff);

// The channel's name for this user in this session: a hash of the user's
// identity (and on Windows the session), so two users of one machine never
// meet; INSTANCE_NAME_VARIABLE overrides it.
std::string instance_name();

// Why a handoff did not arrive.
enum class HandoffOutcome {
    Delivered,   // the running window took the paths
    NoListener,  // nobody listens (no window, or a crashed one's leftovers)
    Failed,      // a listener was there but did not answer in time
};
HandoffOutcome hand_over(const std::string& name, const Handoff& handoff,
                         std::chrono::milliseconds timeout, std::string* error = nullptr);

class SingleInstance : public QObject {
    Q_OBJECT
  public:
    explicit SingleInstance(std::string name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Starts listening under the name. A name left behind by a window that
    // crashed is removed and taken over; false (with the reason) when another
    // window listens there or the channel cannot be made.
    bool listen(std::string* error = nullptr);
    bool is_listening() const;
    const std::string& name() const { return name_; }

  signals:
    // The resolved paths of one handoff, in the sender's order; once per
    // message, on the GUI thread.
    void paths_received(const tarnwick::PathList& paths);

  private:
    void deliver(const Handoff& handoff);

    std::string name_;
    std::unique_ptr<InstanceListener> transport_;
};

}  // namespace tarnwick
