// SPDX-License-Identifier: GPL-3.0-or-later
// Replacing a file in one step: the bytes reach the target whole or not at
// all, the temporary file never outlives the write, and the caller's check
// sees the written file before it replaces anything.
#include "core/platform/atomic_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif

#include "core/platform/paths.h"
#include "core/vocabulary/errors.h"
#include "support/test_support.h"

namespace tarnwick {
namespace {

using test::TempDir;

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(path_text(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

const std::vector<std::uint8_t> kBytes = {0, 1, 2, 0xFF, 'x', '\n'};

TEST(WriteFileAtomically, CreatesOrReplacesTheTargetAndLeavesNothingElse) {
    TempDir dir;
    const fs::path target = dir / path_from_utf8("설정.json");
    write_file_atomically(target, kBytes);
    EXPECT_EQ(test::read_file(target), kBytes);
    write_file_atomically(target, std::string_view("second"));
    EXPECT_EQ(test::read_text(target), "second");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"설정.json"});
}

// A name of its own beside the target: the prefix, twelve hex digits, ".tmp".
TEST(WriteFileAtomically, UniqueTemporaryNameBesideTheTarget) {
    TempDir dir;
    const fs::path target = dir / "settings.json";
    AtomicWriteOptions options;
    options.unique_prefix = ".settings.";
    std::vector<fs::path> seen;
    options.check = [&](const fs::path& temporary) { seen.push_back(temporary); };
    write_file_atomically(target, kBytes, options);
    write_file_atomically(target, kBytes, options);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0], seen[1]);
    for (const fs::path& temporary : seen) {
        EXPECT_EQ(temporary.parent_path(), dir.path());
        const std::string name = path_text(temporary.filename());
        ASSERT_EQ(name.size(), std::string(".settings.").size() + 12 + 4) << name;
        EXPECT_EQ(name.substr(0, 10), ".settings.");
        EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
        EXPECT_EQ(name.substr(10, 12).find_first_not_of("0123456789abcdef"), std::string::npos);
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

// The check reads the file as it is on the disk, complete, before the target
// is touched; refusing it keeps the target and removes the temporary file.
TEST(WriteFileAtomically, CheckSeesTheWrittenFileAndMayRefuseIt) {
    TempDir dir;
    const fs::path target = dir / "photo.webp";
    test::write_file(target, std::string_view("earlier"));
    AtomicWriteOptions options;
    options.temporary = dir / "photo.partial.webp";
    std::vector<std::uint8_t> read_back;
    options.check = [&](const fs::path& temporary) {
        EXPECT_EQ(temporary, dir / "photo.partial.webp");
        EXPECT_EQ(test::read_text(target), "earlier");
        read_back = test::read_file(temporary);
        throw InvalidValueError("does not parse back");
    };
    EXPECT_THROW(write_file_atomically(target, kBytes, options), InvalidValueError);
    EXPECT_EQ(read_back, kBytes);
    EXPECT_EQ(test::read_text(target), "earlier");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"photo.webp"});

    options.check = [&](const fs::path& temporary) { read_back = test::read_file(temporary); };
    write_file_atomically(target, std::string_view("accepted"), options);
    EXPECT_EQ(std::string(read_back.begin(), read_back.end()), "accepted");
    EXPECT_EQ(test::read_text(target), "accepted");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"photo.webp"});
}

// A fixed temporary name is never opened over something already there: that
// could be another save's file.
TEST(WriteFileAtomically, TakenTemporaryNameIsAnErrorAndLeftAlone) {
    TempDir dir;
    const fs::path target = dir / "photo.webp";
    test::write_file(dir / "photo.partial.webp", std::string_view("someone else's"));
    AtomicWriteOptions options;
    options.temporary = dir / "photo.partial.webp";
    try {
        write_file_atomically(target, kBytes, options);
        FAIL() << "wrote over a file already there";
    } catch (const IoError& e) {
        const std::string text = e.what();
        const std::string named = ": " + path_text(dir / "photo.partial.webp");
        ASSERT_GT(text.size(), named.size()) << text;
        EXPECT_EQ(text.substr(text.size() - named.size()), named) << text;
#ifndef _WIN32
        EXPECT_EQ(text, std::generic_category().message(EEXIST) + named);
#endif
    }
    EXPECT_EQ(test::read_text(dir / "photo.partial.webp"), "someone else's");
    EXPECT_FALSE(fs::exists(target));
}

TEST(WriteFileAtomically, MissingFolderNamesTheTemporaryFile) {
    TempDir dir;
    const fs::path target = dir / "missing" / "settings.json";
    try {
        write_file_atomically(target, kBytes);
        FAIL() << "no error";
    } catch (const IoError& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find(": " + path_text(dir / "missing")), std::string::npos) << text;
        EXPECT_EQ(text.substr(text.size() - 4), ".tmp") << text;
#ifndef _WIN32
        EXPECT_EQ(text.rfind(std::generic_category().message(ENOENT) + ": ", 0), 0u) << text;
#endif
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

// The move cannot replace a folder: both ends are named, the folder stays.
TEST(WriteFileAtomically, FailedMoveNamesBothEndsAndKeepsTheTarget) {
    TempDir dir;
    const fs::path target = dir / "taken";
    fs::create_directories(target / "inside");
    AtomicWriteOptions options;
    options.temporary = dir / "taken.partial";
    try {
        write_file_atomically(target, kBytes, options);
        FAIL() << "no error";
    } catch (const IoError& e) {
        const std::string text = e.what();
        const std::string ends =
            ": " + path_text(dir / "taken.partial") + " -> " + path_text(target);
        ASSERT_GT(text.size(), ends.size()) << text;
        EXPECT_EQ(text.substr(text.size() - ends.size()), ends) << text;
    }
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"taken"});
}

#ifndef _WIN32
// A write that fails half way (the file-size limit stands in for a full disk)
// removes the temporary file and leaves the target as it was.
TEST(WriteFileAtomically, HalfWrittenTemporaryIsRemovedAndTheTargetKept) {
    TempDir dir;
    const fs::path target = dir / "big.png";
    test::write_file(target, std::string_view("earlier"));
    const std::vector<std::uint8_t> big(64 * 1024, 0x5A);

    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    std::string message;
    try {
        write_file_atomically(target, big);
    } catch (const IoError& error) {
        message = error.what();
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(message.rfind(std::generic_category().message(EFBIG) + ": ", 0), 0u) << message;
    EXPECT_EQ(test::read_text(target), "earlier");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"big.png"});
}
#endif

}  // namespace
}  // namespace tarnwick
