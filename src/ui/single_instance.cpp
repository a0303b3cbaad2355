// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/single_instance.h"

#include <QCryptographicHash>
#include <QString>
#include <QtGlobal>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "core/platform/paths.h"
#include "core/platform/unicode.h"
#include "windows/instance_channel.h"

namespace tarnwick {

namespace {

// Turns a start's working directory and paths into one byte frame, and turns a received frame back
// into absolute paths. The sender calls hand_over, which encodes and sends in one step; the
// receiver calls SingleInstance::listen, whose callback runs decode_handoff, then resolve_handoff,
// and emits the result. Both ends must use the same channel name, which instance_name derives the
// same way in each process. A change to the layout has to be made in encoder and decoder together,
// with a new HANDOFF_VERSION.
constexpr std::string_view kMagic = "TWKH";

void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFFu));
}

// The caller must have checked that four bytes exist from `at` on. The unsigned cast keeps bytes
// of 0x80 and above from being sign-extended into the higher bits.
std::uint32_t get_u32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

void put_string(std::string& out, std::string_view text) {
    put_u32(out, static_cast<std::uint32_t>(text.size()));
    out.append(text);
}

// Keeps 16 hex digits, the first 8 bytes of the digest, so the channel name has a fixed length and
// only plain characters whatever the identity holds.
std::string short_hash(const std::string& identity) {
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(identity), QCryptographicHash::Sha256);
    return digest.toHex().left(16).toStdString();
}

std::string user_identity() {
#ifdef _WIN32
    // One user may sit in two sessions (fast user switching, remote desktop);
    // each session keeps its own window.
    wchar_t name[256] = {};
    DWORD length = 256;
    std::string user = GetUserNameW(name, &length) ? QString::fromWCharArray(name).toStdString()
                                                   : qEnvironmentVariable("USERNAME").toStdString();
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    // Windows account names ignore case, so the name is lowered first: "User" and "user" must hash
    // to the same channel.
    return "user:" + QString::fromStdString(user).toLower().toStdString() +
           ":session:" + std::to_string(session);
#else
    return "uid:" + std::to_string(static_cast<unsigned long>(getuid()));
#endif
}

}  // namespace

std::string encode_handoff(const Handoff& handoff) {
    std::string body(kMagic);
    body.push_back(static_cast<char>(HANDOFF_VERSION));
    // The count includes the working directory. For directory "/a" and the one path "b" it is 2,
    // the body is 4+1+4+6+5 = 20 bytes and the frame 24.
    put_u32(body, static_cast<std::uint32_t>(handoff.paths.size() + 1));
    put_string(body, handoff.working_directory);
    for (const std::string& path : handoff.paths) put_string(body, path);
    std::string frame;
    frame.reserve(body.size() + 4);
    put_u32(frame, static_cast<std::uint32_t>(body.size()));
    frame += body;
    return frame;
}

std::optional<std::size_t> complete_frame_size(std::string_view buffer) {
    if (buffer.size() < 4) return std::nullopt;
    const std::uint32_t length = get_u32(buffer, 0);
    // 0 cannot be mistaken for a real size, since even an empty body gives a frame of 4.
    if (length > HANDOFF_MAX_BYTES) return 0;
    const std::size_t total = std::size_t{4} + length;
    if (buffer.size() < total) return std::nullopt;
    return total;
}

std::optional<Handoff> decode_handoff(std::string_view frame) {
    const auto size = complete_frame_size(frame);
    if (!size || *size == 0 || *size != frame.size()) return std::nullopt;
    std::size_t at = 4;
    auto remaining = [&] { return frame.size() - at; };
    // Covers the magic, the version byte and the count in one check, so the reads up to the first
    // string stay inside the frame.
    if (remaining() < kMagic.size() + 1 + 4) return std::nullopt;
    if (frame.substr(at, kMagic.size()) != kMagic) return std::nullopt;
    at += kMagic.size();
    if (static_cast<std::uint8_t>(frame[at]) != HANDOFF_VERSION) return std::nullopt;
    ++at;
    const std::uint32_t count = get_u32(frame, at);
    at += 4;
    if (count == 0) return std::nullopt;  // the working directory is always there
    std::vector<std::string> strings;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (remaining() < 4) return std::nullopt;
        const std::uint32_t length = get_u32(frame, at);
        at += 4;
        // Compares with what is left instead of adding `length` to `at`, so a huge announced
        // length cannot wrap round.
        if (remaining() < length) return std::nullopt;
        std::string_view text = frame.substr(at, length);
        if (!is_valid_utf8(text)) return std::nullopt;
        strings.emplace_back(text);
        at += length;
    }
    if (remaining() != 0) return std::nullopt;
    Handoff handoff;
    handoff.working_directory = std::move(strings.front());
    handoff.paths.assign(std::make_move_iterator(strings.begin() + 1),
                         std::make_move_iterator(strings.end()));
    return handoff;
}

PathList resolve_handoff(const Handoff& handoff) {
    const std::filesystem::path base = path_from_utf8(handoff.working_directory);
    PathList paths;
    for (const std::string& text : handoff.paths) {
        // Joining an empty text to the base would yield the working directory itself as a path.
        if (text.empty()) continue;
        std::filesystem::path path = path_from_utf8(text);
        if (!path.is_absolute()) path = base / path;
        // Works on the text alone, without touching the disk: "../x/./a" from "/home/u" becomes
        // "/home/x/a", whether or not it exists.
        paths.push_back(path.lexically_normal());
    }
    return paths;
}

std::string instance_name() {
    // An override is used exactly as given, with no hash, prefix or runtime folder added.
    const QString given = qEnvironmentVariable(INSTANCE_NAME_VARIABLE);
    if (!given.isEmpty()) return given.toStdString();
    const std::string name = "tarnwick-" + short_hash(user_identity());
#ifndef _WIN32
    // The per-user runtime folder keeps the socket out of the shared /tmp
    // where there is one; QLocalServer takes a full path as it is.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) return runtime.toStdString() + "/" + name;
#endif
    return name;
}

HandoffOutcome hand_over(const std::string& name, const Handoff& handoff,
                         std::chrono::milliseconds timeout, std::string* error) {
    return send_frame(name, encode_handoff(handoff), timeout, error);
}

SingleInstance::SingleInstance(std::string name, QObject* parent)
    : QObject(parent), name_(std::move(name)) {}

// Defined here because the header only forward-declares InstanceListener, and unique_ptr needs the
// complete type to delete it.
SingleInstance::~SingleInstance() = default;

bool SingleInstance::listen(std::string* error) {
    if (is_listening()) return true;
    // The returned bool decides whether the sender gets its acceptance byte; a frame that does not
    // decode emits nothing.
    auto listener = make_instance_listener(name_, this, [this](std::string_view frame) {
        const auto handoff = decode_handoff(frame);
        if (!handoff) return false;
        deliver(*handoff);
        return true;
    });
    if (!listener->listen(error)) return false;
    // Stored only after success, so a failed attempt leaves is_listening() false and listen can be
    // called again.
    transport_ = std::move(listener);
    return true;
}

bool SingleInstance::is_listening() const { return transport_ && transport_->is_listening(); }

void SingleInstance::deliver(const Handoff& handoff) {
    emit paths_received(resolve_handoff(handoff));
}

}  // namespace tarnwick
