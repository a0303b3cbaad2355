// SPDX-License-Identifier: GPL-3.0-or-later
// The one-window handoff: the framing of a message (round trips, what is
// refused, a frame that arrives in pieces), resolving the paths against the
// sender's folder, the per-user name, and a listener with senders in the
// same process: each message arrives once and in order, a second listener is
// refused, garbage is refused without harm, and a name left by a crashed
// window is taken over.
#include "ui/single_instance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "core/platform/paths.h"
#include "support/qt_environment.h"
#include "support/test_support.h"
#include "support/widget_helpers.h"
#include "windows/instance_channel.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---------------------------------------------------------------- framing

struct RoundTripCase {
    const char* name;
    Handoff handoff;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class HandoffRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(HandoffRoundTrip, DecodesToWhatWasEncoded) {
    const Handoff& given = GetParam().handoff;
    const std::string frame = encode_handoff(given);
    EXPECT_EQ(complete_frame_size(frame), frame.size());
    const auto decoded = decode_handoff(frame);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, given);
}

const RoundTripCase kRoundTrips[] = {
    {"no_paths", {"/home/user", {}}},
    {"one_path", {"/home/user", {"a.jpg"}}},
    {"korean_names", {"/home/사용자/사진", {"여름 휴가.jpg", "/media/카메라/DCIM"}}},
    {"windows_paths", {"C:\\Users\\kim", {"D:\\사진\\a.png", "..\\b.webp"}}},
    {"newline_and_empty", {"/w", {"line\nbreak.jpg", "", "  spaced  .png"}}},
    {"long_list", {"/w", std::vector<std::string>(2000, std::string(200, 'x'))}},
};

INSTANTIATE_TEST_SUITE_P(Table, HandoffRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

// A reader gets the bytes in pieces: no frame until the last byte is there.
TEST(HandoffFraming, AFrameIsCompleteOnlyWithItsLastByte) {
    const std::string frame = encode_handoff({"/w", {"a.jpg", "b.jpg"}});
    for (std::size_t n = 0; n < frame.size(); ++n)
        EXPECT_FALSE(complete_frame_size(std::string_view(frame).substr(0, n)).has_value()) << n;
    EXPECT_EQ(complete_frame_size(frame + "next"), frame.size());
}

TEST(HandoffFraming, AnOversizedFrameIsGarbage) {
    const std::string header("\x7f\xff\xff\xff", 4);
    EXPECT_EQ(complete_frame_size(header), std::optional<std::size_t>(0));
    EXPECT_FALSE(decode_handoff(header).has_value());
}

struct BrokenCase {
    const char* name;
    std::string frame;
};

void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

std::string good_frame() { return encode_handoff({"/w", {"a.jpg"}}); }

// Changes byte `at` of a good frame.
std::string with_byte(std::size_t at, char value) {
    std::string frame = good_frame();
    frame[at] = value;
    return frame;
}

// A good frame whose length prefix and body gain `extra`.
std::string with_trailing(const std::string& extra) {
    std::string body = good_frame().substr(4) + extra;
    std::string frame;
    const auto length = static_cast<std::uint32_t>(body.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        frame.push_back(static_cast<char>((length >> shift) & 0xFF));
    return frame + body;
}

class BrokenHandoff : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenHandoff, IsRefused) { EXPECT_FALSE(decode_handoff(GetParam().frame).has_value()); }

const BrokenCase kBroken[] = {
    {"empty", ""},
    {"prefix_only", good_frame().substr(0, 4)},
    {"cut_short", good_frame().substr(0, good_frame().size() - 1)},
    {"two_frames", good_frame() + good_frame()},
    {"wrong_magic", with_byte(4, 'X')},
    {"newer_version", with_byte(8, static_cast<char>(HANDOFF_VERSION + 1))},
    // the count says three strings, two follow
    {"count_too_high", with_byte(12, 3)},
    {"count_zero", with_byte(12, 0)},
    {"string_runs_past_the_end", with_byte(16, 100)},
    {"bytes_after_the_strings", with_trailing("zz")},
    {"not_utf8", with_byte(good_frame().size() - 1, static_cast<char>(0xFF))},
};

INSTANTIATE_TEST_SUITE_P(Table, BrokenHandoff, ::testing::ValuesIn(kBroken),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- resolving

TEST(HandoffPaths, ResolveAgainstTheSendersFolderInOrder) {
    const fs::path base = fs::temp_directory_path() / "sender folder";
    const fs::path elsewhere = fs::temp_directory_path() / "elsewhere" / "c.png";
    const Handoff handoff{
        path_text(base), {"a.jpg", "", path_text(elsewhere), "sub/../b.jpg", "./사진/d.webp", "."}};
    EXPECT_EQ(resolve_handoff(handoff),
              (PathList{base / "a.jpg", elsewhere, base / "b.jpg", base / "사진" / "d.webp",
                        (base / ".").lexically_normal()}));
}

// ---------------------------------------------------------------- the name

TEST(InstanceName, IsPerUserAndCanBeOverridden) {
    const QByteArray kept = qgetenv(INSTANCE_NAME_VARIABLE);
    qunsetenv(INSTANCE_NAME_VARIABLE);
    const std::string name = instance_name();
    EXPECT_EQ(name, instance_name());  // the same for every start
    const std::string leaf = path_text(fs::path(name).filename());
    EXPECT_EQ(leaf.rfind("tarnwick-", 0), 0u) << name;
    EXPECT_EQ(leaf.size(), std::string("tarnwick-").size() + 16) << name;
    qputenv(INSTANCE_NAME_VARIABLE, "tarnwick-test-name");
    EXPECT_EQ(instance_name(), "tarnwick-test-name");
    if (kept.isEmpty()) {
        qunsetenv(INSTANCE_NAME_VARIABLE);
    } else {
        qputenv(INSTANCE_NAME_VARIABLE, kept);
    }
}

// ---------------------------------------------------------------- listener and senders

std::string unique_name() {
    static int counter = 0;
    return "tarnwick-test-" + std::to_string(QCoreApplication::applicationPid()) + "-" +
           std::to_string(++counter);
}

// Runs `send` on its own thread (the listener needs this one's event loop)
// and waits for it, serving events meanwhile.
template <class Send>
auto on_sender_thread(Send send) {
    using Result = decltype(send());
    Result result{};
    std::atomic<bool> done{false};
    std::thread sender([&] {
        result = send();
        done = true;
    });
    EXPECT_TRUE(test::wait_until([&] { return done.load(); }));
    sender.join();
    return result;
}

class InstancePair : public ::testing::Test {
  protected:
    void SetUp() override {
        listener = std::make_unique<SingleInstance>(name);
        QObject::connect(listener.get(), &SingleInstance::paths_received,
                         [this](const PathList& paths) { received.push_back(paths); });
    }

    HandoffOutcome send(const Handoff& handoff, std::string* error = nullptr) {
        return on_sender_thread([&] { return hand_over(name, handoff, 5s, error); });
    }

    const std::string name = unique_name();
    std::unique_ptr<SingleInstance> listener;
    std::vector<PathList> received;
};

TEST_F(InstancePair, EachHandoffArrivesOnceAndInOrder) {
    ASSERT_TRUE(listener->listen());
    EXPECT_TRUE(listener->is_listening());
    const fs::path base = fs::temp_directory_path();
    const std::vector<Handoff> sent = {
        {path_text(base), {"a.jpg", "b.jpg"}},
        {path_text(base), {}},
        {path_text(base / "다른 곳"), {"c.png", path_text(base / "d.webp")}},
    };
    for (const Handoff& handoff : sent) EXPECT_EQ(send(handoff), HandoffOutcome::Delivered);
    // Nothing more comes later either.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    ASSERT_EQ(received.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(received[i], resolve_handoff(sent[i]));
}

TEST_F(InstancePair, SendersAtOnceAllArrive) {
    ASSERT_TRUE(listener->listen());
    constexpr int kSenders = 6;
    std::atomic<int> delivered{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < kSenders; ++i) {
        senders.emplace_back([&, i] {
            const Handoff handoff{"/w", {"file" + std::to_string(i) + ".jpg"}};
            if (hand_over(name, handoff, 10s) == HandoffOutcome::Delivered) ++delivered;
        });
    }
    EXPECT_TRUE(test::wait_until([&] { return delivered.load() == kSenders; }));
    for (auto& sender : senders) sender.join();
    std::vector<std::string> names;
    for (const PathList& paths : received) {
        ASSERT_EQ(paths.size(), 1u);
        names.push_back(path_text(paths[0].filename()));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"file0.jpg", "file1.jpg", "file2.jpg", "file3.jpg",
                                               "file4.jpg", "file5.jpg"}));
}

TEST_F(InstancePair, WithoutAListenerNothingIsDelivered) {
    std::string error;
    EXPECT_EQ(send({"/w", {"a.jpg"}}, &error), HandoffOutcome::NoListener);
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(received.empty());
}

TEST_F(InstancePair, ASecondListenerIsRefusedWhileTheFirstLives) {
    ASSERT_TRUE(listener->listen());
    SingleInstance second(name);
    std::string error;
    EXPECT_FALSE(second.listen(&error));
    EXPECT_FALSE(second.is_listening());
    EXPECT_FALSE(error.empty());
    // The first still serves.
    EXPECT_EQ(send({"/w", {"a.jpg"}}), HandoffOutcome::Delivered);
    EXPECT_EQ(received.size(), 1u);
}

TEST_F(InstancePair, GarbageIsRefusedAndTheListenerGoesOn) {
    ASSERT_TRUE(listener->listen());
    std::string bad = encode_handoff({"/w", {"a.jpg"}});
    bad[4] = 'X';  // not our magic
    const auto refused = on_sender_thread([&] { return send_frame(name, bad, 5s, nullptr); });
    EXPECT_EQ(refused, HandoffOutcome::Failed);
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(send({"/w", {"b.jpg"}}), HandoffOutcome::Delivered);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], (PathList{fs::path("/w/b.jpg").lexically_normal()}));
}

// A window that is gone (closed, or crashed and left its socket file behind)
// is replaced by the next one that listens.
TEST_F(InstancePair, ANameLeftBehindIsTakenOver) {
#ifdef _WIN32
    // A pipe ends with its process; what is left to take over is the name
    // of a listener that has gone.
    ASSERT_TRUE(listener->listen());
    listener.reset();
#else
    // What a crashed window leaves: a socket file that nobody listens on.
    const std::string path = (fs::temp_directory_path() / name).string();
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::copy(path.begin(), path.end(), address.sun_path);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);  // bound, never listening, never removed
    }
    ASSERT_TRUE(fs::exists(path));
#endif
    EXPECT_EQ(send({"/w", {"lost.jpg"}}), HandoffOutcome::NoListener);

    SingleInstance next(name);
    std::vector<PathList> arrived;
    QObject::connect(&next, &SingleInstance::paths_received,
                     [&](const PathList& paths) { arrived.push_back(paths); });
    std::string error;
    ASSERT_TRUE(next.listen(&error)) << error;
    EXPECT_EQ(send({"/w", {"a.jpg"}}), HandoffOutcome::Delivered);
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_EQ(arrived[0], (PathList{fs::path("/w/a.jpg").lexically_normal()}));
}

}  // namespace
}  // namespace tarnwick
