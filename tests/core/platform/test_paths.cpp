// SPDX-License-Identifier: GPL-3.0-or-later
// Path text, the suffix and stem rule, resolving, and comparing paths under
// both platform rules (case-sensitive here, case-insensitive on Windows).
#include "core/platform/paths.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace tarnwick {
namespace {

// Exercises the path helpers in three ways: parameterised tables, loops over local arrays, and
// cases that build real files and links in a temporary folder. A parameterised row starts with a
// label that the suite's generator turns into the test name, so labels must be unique within a
// suite and hold only letters, digits and underscores. The comparison and containment tables pass
// the case rule explicitly and keep one expected result for each, so both rules run on every
// platform. The extended-length table is built only on Windows.
struct NameCase {
    const char* name;
    std::string file_name;
    std::string suffix;
    std::string stem;
};

class SuffixAndStem : public ::testing::TestWithParam<NameCase> {};

// Stem and suffix are checked together because they split the name without loss: in every row the
// stem followed by the suffix gives the file name back.
TEST_P(SuffixAndStem, FollowTheLastDotRule) {
    const auto& c = GetParam();
    EXPECT_EQ(name_suffix(c.file_name), c.suffix);
    EXPECT_EQ(name_stem(c.file_name), c.stem);
}

// A dot starts a suffix only with something before it and something after it. In "..jpg" the last
// dot follows another dot, so the suffix is ".jpg" and the stem "."; in ".jpg" nothing precedes
// it, so the whole name is the stem. "a.b." ends in a dot and has no suffix at all: the search
// does not fall back to the earlier dot.
INSTANTIATE_TEST_SUITE_P(
    Table, SuffixAndStem,
    ::testing::Values(
        NameCase{"plain", "photo.jpg", ".jpg", "photo"},
        NameCase{"upper_case_kept", "B.PNG", ".PNG", "B"},
        NameCase{"two_dots", "archive.tar.gz", ".gz", "archive.tar"},
        NameCase{"inner_dot", "archive.tar.jpg", ".jpg", "archive.tar"},
        NameCase{"dot_first", ".jpg", "", ".jpg"}, NameCase{"hidden", ".hidden", "", ".hidden"},
        NameCase{"dot_last", "name.", "", "name."}, NameCase{"dots_last", "a.b.", "", "a.b."},
        NameCase{"no_dot", "README", "", "README"},
        NameCase{"double_dot_start", "..jpg", ".jpg", "."},
        NameCase{"korean", "\xEC\x82\xAC\xEC\xA7\x84.WebP", ".WebP", "\xEC\x82\xAC\xEC\xA7\x84"},
        NameCase{"empty", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Each folder with a suffix of its own would give a wrong answer if the whole path were searched:
// "Dir.JPG/README" must give nothing, not ".jpg". A leading dot is no suffix here either.
TEST(LowerSuffix, LowersOnlyTheFinalComponentsSuffix) {
    EXPECT_EQ(lower_suffix(fs::path("dir.PNG") / "Photo.JPEG"), ".jpeg");
    EXPECT_EQ(lower_suffix(fs::path("x") / "a.tar.GZ"), ".gz");
    EXPECT_EQ(lower_suffix(fs::path("Dir.JPG") / "README"), "");
    EXPECT_EQ(lower_suffix(fs::path(".JPG")), "");
}

TEST(PathText, RoundTripsKoreanNames) {
    const std::string text = "\xEC\x82\xAC\xEC\xA7\x84/\xED\x8F\xB4\xEB\x8D\x94.jpg";
    const fs::path path = path_from_utf8(text);
    EXPECT_EQ(path.filename(), path_from_utf8("\xED\x8F\xB4\xEB\x8D\x94.jpg"));
    EXPECT_EQ(path_text(path.filename()), "\xED\x8F\xB4\xEB\x8D\x94.jpg");
#ifndef _WIN32
    // The whole path is compared only where the slash is the native separator; the file name above
    // contains none, so it is compared everywhere.
    EXPECT_EQ(path_text(path), text);
#endif
}

struct CompareCase {
    const char* name;
    const char* a;
    const char* b;
    bool equal_sensitive;
    bool equal_insensitive;
};

class PathsEqual : public ::testing::TestWithParam<CompareCase> {};

// Key equality is compared with the expected flag, not just asserted for equal paths, so two
// unequal paths that share a key fail as well.
TEST_P(PathsEqual, ComparesComponentsUnderEachRule) {
    const auto& c = GetParam();
    const fs::path a = path_from_utf8(c.a), b = path_from_utf8(c.b);
    EXPECT_EQ(paths_equal(a, b, PathCase::Sensitive), c.equal_sensitive);
    EXPECT_EQ(paths_equal(a, b, PathCase::Insensitive), c.equal_insensitive);
    // Swapping the arguments must not change the answer; this is tried under the sensitive rule
    // only.
    EXPECT_EQ(paths_equal(b, a, PathCase::Sensitive), c.equal_sensitive);
    // path_key agrees with paths_equal.
    EXPECT_EQ(path_key(a, PathCase::Sensitive) == path_key(b, PathCase::Sensitive),
              c.equal_sensitive);
    EXPECT_EQ(path_key(a, PathCase::Insensitive) == path_key(b, PathCase::Insensitive),
              c.equal_insensitive);
}

// Folding is one character for one, so sharp s never matches "SS": the two names have six and
// seven letters. Capital, small and final sigma all fold to the same letter, so that row is equal
// when case is ignored. The sharp s literal is split after \x9F because the following "e" would
// otherwise be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Table, PathsEqual,
    ::testing::Values(CompareCase{"same", "/in/a", "/in/a", true, true},
                      CompareCase{"trailing_separator", "/in/a/", "/in/a", true, true},
                      CompareCase{"dot_component", "/in/./a", "/in/a", true, true},
                      CompareCase{"dot_dot_component", "/in/x/../a", "/in/a", true, true},
                      CompareCase{"letter_case", "/In/A.JPG", "/in/a.jpg", false, true},
                      // One character against one, as NTFS compares names.
                      CompareCase{"sharp_s_is_not_ss",
                                  "/Stra\xC3\x9F"
                                  "e",
                                  "/STRASSE", false, false},
                      CompareCase{"greek_final_sigma", "/\xCE\xA3\xCE\x9F\xCE\xA3",
                                  "/\xCF\x83\xCE\xBF\xCF\x82", false, true},
                      CompareCase{"prefix_is_not_equal", "/in/ab", "/in/a", false, false},
                      CompareCase{"separator_matters", "/in/a/b", "/in/ab", false, false},
                      CompareCase{"korean", "/\xEC\x82\xAC\xEC\xA7\x84",
                                  "/\xEC\x82\xAC\xEC\xA7\x84", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct WithinCase {
    const char* name;
    const char* path;
    const char* folder;
    bool within_sensitive;
    bool within_insensitive;
};

class PathIsWithin : public ::testing::TestWithParam<WithinCase> {};

TEST_P(PathIsWithin, TestsContainmentOnComponents) {
    const auto& c = GetParam();
    const fs::path path = path_from_utf8(c.path), folder = path_from_utf8(c.folder);
    EXPECT_EQ(path_is_within(path, folder, PathCase::Sensitive), c.within_sensitive);
    EXPECT_EQ(path_is_within(path, folder, PathCase::Insensitive), c.within_insensitive);
}

// Containment is strict, so a folder is not within itself. "/in/output" begins with the text
// "/in/out" but differs in its second component, which a plain prefix test would miss. Relative
// parts are removed before the comparison: "/in/out/../p.jpg" becomes "/in/p.jpg", which is
// outside.
INSTANTIATE_TEST_SUITE_P(
    Table, PathIsWithin,
    ::testing::Values(
        WithinCase{"direct_child", "/in/out/p.jpg", "/in/out", true, true},
        WithinCase{"deep_child", "/in/out/a/b/p.jpg", "/in/out", true, true},
        WithinCase{"equal_is_not_within", "/in/out", "/in/out", false, false},
        WithinCase{"trailing_separator_folder", "/in/out/p.jpg", "/in/out/", true, true},
        WithinCase{"name_prefix_is_not_within", "/in/output/p.jpg", "/in/out", false, false},
        WithinCase{"parent_is_not_within", "/in", "/in/out", false, false},
        WithinCase{"sibling", "/in/other/p.jpg", "/in/out", false, false},
        WithinCase{"letter_case", "/IN/Out/p.jpg", "/in/out", false, true},
        WithinCase{"dot_dot_escapes", "/in/out/../p.jpg", "/in/out", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// What counts is the part before the first dot, without trailing spaces and in either letter case:
// "aux.tar.gz" gives "aux" and "Nul .jpg" gives "Nul". The match is exact, so "console" and "xcon"
// are free, and so are "com0" and "com10". In ".con" that part is empty.
TEST(ReservedDeviceName, WindowsDevicesWhateverTheExtension) {
    const struct {
        const char* name;
        bool reserved;
    } cases[] = {
        {"con.webp", true},      {"CON", true},        {"Nul .jpg", true},
        {"aux.tar.gz", true},    {"prn.png", true},    {"com1.webp", true},
        {"LPT9.jpg", true},      {"com0.webp", false}, {"com10.webp", false},
        {"console.webp", false}, {"xcon.webp", false}, {"lpt.png", false},
        {".con", false},         {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_reserved_device_name(c.name), c.reserved);
    }
}

#ifdef _WIN32
TEST(ExtendedLengthForm, AbsolutePathsTakeThePrefixOthersStayAsTheyAre) {
    const struct {
        const wchar_t* path;
        const wchar_t* expected;
    } cases[] = {
        {L"C:\\사진\\a.jpg", L"\\\\?\\C:\\사진\\a.jpg"},
        {L"C:/photos/./old/../new/a.jpg", L"\\\\?\\C:\\photos\\new\\a.jpg"},
        {L"\\\\server\\share\\a.jpg", L"\\\\?\\UNC\\server\\share\\a.jpg"},
        {L"//server/share/old/../b.jpg", L"\\\\?\\UNC\\server\\share\\b.jpg"},
        {L"\\\\?\\C:\\already\\a.jpg", L"\\\\?\\C:\\already\\a.jpg"},
        {L"\\\\.\\COM1", L"\\\\.\\COM1"},
        {L"relative\\a.jpg", L"relative\\a.jpg"},
        {L"C:relative.jpg", L"C:relative.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(path_text(c.path));
        EXPECT_EQ(extended_length_form(fs::path(c.path)), std::wstring(c.expected));
    }
}
#endif

TEST(ResolvePath, FollowsLinksAndRemovesRelativeParts) {
    test::TempDir dir;
    fs::create_directories(dir / "real" / "sub");
    // The expected path is built from the temporary folder as given, so this holds only while that
    // folder's own path contains no links.
    EXPECT_EQ(resolve_path(dir / "real" / "sub" / ".." / "." / "sub"), dir / "real" / "sub");
    // Placed after the first check, which needs no link and so runs whatever this requirement
    // decides.
    TARNWICK_REQUIRE_SYMLINKS();
    fs::create_directory_symlink(dir / "real", dir / "link");
    EXPECT_EQ(resolve_path(dir / "link" / "sub"), dir / "real" / "sub");
    // A tail that does not exist is kept, normalised, after the resolved head.
    EXPECT_EQ(resolve_path(dir / "link" / "missing" / ".." / "new.jpg"), dir / "real" / "new.jpg");
}

// The result depends on the current folder, so only its being absolute and its last component are
// compared. The file need not exist.
TEST(ResolvePath, MakesRelativePathsAbsolute) {
    const fs::path resolved = resolve_path("some-relative-name.jpg");
    EXPECT_TRUE(resolved.is_absolute());
    EXPECT_EQ(resolved.filename(), "some-relative-name.jpg");
}

// What tells the batch that a file prepared ahead of its turn is still the
// one it read.
TEST(StampOf, ARegularFilesSizeAndTimeNothingElse) {
    test::TempDir dir;
    test::write_file(dir / "a.jpg", "12345");
    const auto stamp = stamp_of(dir / "a.jpg");
    ASSERT_TRUE(stamp.has_value());
    EXPECT_EQ(stamp->size, 5u);
    EXPECT_EQ(stamp->modified, fs::last_write_time(dir / "a.jpg"));
    EXPECT_EQ(stamp_of(dir / "a.jpg"), stamp);
    // One byte more changes the size from 5 to 6, so the stamps differ even if both writes get the
    // same modification time.
    test::write_file(dir / "a.jpg", "123456");
    EXPECT_NE(stamp_of(dir / "a.jpg"), stamp);
    EXPECT_EQ(stamp_of(dir / "missing.jpg"), std::nullopt);
    // A folder exists and has a time, yet gets no stamp, just like a missing file.
    EXPECT_EQ(stamp_of(dir.path()), std::nullopt);
}

}  // namespace
}  // namespace tarnwick
