// SPDX-License-Identifier: GPL-3.0-or-later
// Scanning folders for images and naming output files: what is found, in
// which order, what is left out, and that no output name ever collides.
#include "core/batch/file_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/vocabulary/errors.h"
#include "support/test_support.h"

namespace tarnwick {
namespace {

using test::TempDir;

// Scanning tests only need the names: is_supported_image does not decode.
void touch(const fs::path& path) { test::write_file(path, std::string_view("x")); }

// The names are UTF-8 in '/' notation and may be nested. Callers pass "sub/y.jpg" without making
// "sub" first, so the write behind touch has to create missing parent folders.
void touch_all(const fs::path& root, std::initializer_list<const char*> names) {
    for (const char* name : names) touch(root / path_from_utf8(name));
}

// The scan's result relative to `root`, in generic notation ("sub/y.jpg").
std::vector<std::string> relative_names(const std::vector<fs::path>& paths, const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& p : paths) {
        // lexically_relative works on the text alone and follows no link, so the scan's paths must
        // begin with the same spelling as root; otherwise the result would climb with ".." and
        // match no expected name.
        const auto u8 = p.lexically_relative(root).generic_u8string();
        // Copied byte by byte because from C++20 on generic_u8string returns a string of char8_t,
        // which does not convert to std::string.
        names.emplace_back(u8.begin(), u8.end());
    }
    return names;
}

using Names = std::vector<std::string>;

#ifndef _WIN32
// Root passes the permission checks that an ordinary user fails, so the test of a locked folder
// has to expect another result under it.
bool running_as_root() { return ::geteuid() == 0; }
#endif

// ---------------------------------------------------------------- scanning

TEST(ScanImageFiles, KeepsSupportedExtensionsInAnyCase) {
    TempDir dir;
    // Only the last suffix counts, so "g.jpg.bak" and "l.tif.bak" are out. ".jpg" is out too: a
    // name whose only dot comes first has no extension for std::filesystem. "k.psd" is an image,
    // but not one of a supported format.
    touch_all(dir.path(), {"a.jpg", "B.PNG", "c.gif", "d.txt", "e.JpEg", "f.webp", "g.jpg.bak",
                           ".jpg", "noext", "h.BMP", "i.tif", "j.TIFF", "k.psd", "l.tif.bak"});
    // The expected list is in scan order, not in creation order or byte order: "B.PNG" sits
    // between "a.jpg" and "c.gif" because case is folded before comparing, while the returned
    // names keep their own case.
    EXPECT_EQ(relative_names(scan_image_files(dir.path()), dir.path()),
              (Names{"a.jpg", "B.PNG", "c.gif", "e.JpEg", "f.webp", "h.BMP", "i.tif", "j.TIFF"}));
}

TEST(ScanImageFiles, WithoutSubfoldersOnlyTheTopLevelCounts) {
    TempDir dir;
    touch_all(dir.path(), {"x.jpg", "sub/y.jpg", "sub/deeper/z.png"});
    EXPECT_EQ(relative_names(scan_image_files(dir.path()), dir.path()), (Names{"x.jpg"}));
    // "elsewhere" does not exist. An output folder that has yet to be created must be accepted and
    // must leave the result as it is.
    EXPECT_EQ(relative_names(scan_image_files(dir.path(), dir / "elsewhere"), dir.path()),
              (Names{"x.jpg"}));
}

// The rule is about folders only, so the file "converted.jpg" stays in the result. The spellings
// "Converted" and "CONVERTED" are skipped on Windows but are ordinary folders elsewhere, hence the
// two sets of expectations.
TEST(ScanImageFiles, ConvertedFoldersAreNeverEnteredAtAnyDepth) {
    TempDir dir;
#ifdef _WIN32
    // One folder in any letter case, and the very one results are written to.
    touch_all(dir.path(),
              {"x.jpg", "sub/y.jpg", "Converted/v.jpg", "sub/CONVERTED/u.jpg", "converted.jpg"});
    EXPECT_EQ(relative_names(scan_image_files(dir.path(), std::nullopt, true), dir.path()),
              (Names{"converted.jpg", "sub/y.jpg", "x.jpg"}));
#else
    touch_all(dir.path(), {"x.jpg", "sub/y.jpg", "converted/z.jpg", "sub/converted/w.jpg",
                           "Converted/v.jpg", "sub/CONVERTED/u.jpg", "converted.jpg"});
    // "converted.jpg" comes before "Converted/v.jpg" because the keys agree up to the ninth letter
    // and then '.' (0x2E) is below '/' (0x2F).
    EXPECT_EQ(
        relative_names(scan_image_files(dir.path(), std::nullopt, true), dir.path()),
        (Names{"converted.jpg", "Converted/v.jpg", "sub/CONVERTED/u.jpg", "sub/y.jpg", "x.jpg"}));
#endif
}

// The name rule applies to folders met during the walk, not to the folder the walk starts from.
// Checking the start folder as well would make this scan come back empty.
TEST(ScanImageFiles, AnInputFolderNamedConvertedIsItselfScanned) {
    TempDir dir;
    touch_all(dir.path(), {"converted/a.jpg", "converted/sub/b.jpg"});
    EXPECT_EQ(
        relative_names(scan_image_files(dir / "converted", std::nullopt, true), dir / "converted"),
        (Names{"a.jpg", "sub/b.jpg"}));
}

TEST(ScanImageFiles, SortsByCaseFoldedTextCodePointByCodePoint) {
    TempDir dir;
    // "가" (U+AC00) sorts after every ASCII letter; "É" folds to "é" (U+E9),
    // which sorts after "f": code points, not a locale's collation.
    touch_all(dir.path(),
              {"B.jpg", "a.jpg", "A1.jpg", "\xEA\xB0\x80.jpg", "f.jpg", "\xC3\x89.jpg"});
    // After folding, "a.jpg" precedes "A1.jpg" because '.' (0x2E) is below '1' (0x31). Sorting the
    // raw bytes would put both capitals, "A1.jpg" and "B.jpg", ahead of "a.jpg".
    EXPECT_EQ(relative_names(scan_image_files(dir.path()), dir.path()),
              (Names{"a.jpg", "A1.jpg", "B.jpg", "f.jpg", "\xC3\x89.jpg", "\xEA\xB0\x80.jpg"}));
}

TEST(ScanImageFiles, SortKeyUsesThePlatformSeparator) {
    TempDir dir;
    // '0' lies between '/' and '\': the two separators order these differently.
    touch_all(dir.path(), {"a0.jpg", "a/b.jpg"});
    const auto names = relative_names(scan_image_files(dir.path(), std::nullopt, true), dir.path());
#ifdef _WIN32
    // The key of "a/b.jpg" is "a\b.jpg" here, and '0' (0x30) is below '\' (0x5C).
    EXPECT_EQ(names, (Names{"a0.jpg", "a/b.jpg"}));
#else
    // Here the separator '/' (0x2F) is just below '0' (0x30), so the file inside the folder comes
    // first.
    EXPECT_EQ(names, (Names{"a/b.jpg", "a0.jpg"}));
#endif
}

// One row of the order table. The separator is part of the row so that the Windows order and the
// POSIX order can both be checked on either platform.
struct KeyOrderCase {
    const char* name;
    char32_t separator;
    std::vector<const char*> sorted;  // relative paths in '/' notation, in key order
};

class ScanSortKey : public ::testing::TestWithParam<KeyOrderCase> {};

TEST_P(ScanSortKey, OrdersAsExpected) {
    const auto& c = GetParam();
    // Only neighbours are compared. The keys are ordered by a strict less-than, which is
    // transitive, so the whole list is in order once each pair is. Writing i + 1 < size() rather
    // than i < size() - 1 avoids unsigned wrap-around for an empty list.
    for (std::size_t i = 0; i + 1 < c.sorted.size(); ++i) {
        const auto a = scan_sort_key(path_from_utf8(c.sorted[i]), c.separator);
        const auto b = scan_sort_key(path_from_utf8(c.sorted[i + 1]), c.separator);
        EXPECT_LT(a, b) << c.sorted[i] << " before " << c.sorted[i + 1];
    }
}

// In the first row the names part after "a", where '.' (0x2E) < '\' (0x5C) < '_' (0x5F). The two
// digit rows hold the same names in opposite order, which shows that the separator argument, not
// the platform, decides.
INSTANTIATE_TEST_SUITE_P(
    Table, ScanSortKey,
    ::testing::Values(KeyOrderCase{"backslash", U'\\', {"a.jpg", "a/b.jpg", "a_b.jpg"}},
                      KeyOrderCase{"backslash_digit", U'\\', {"a0.jpg", "a/b.jpg"}},
                      KeyOrderCase{"slash_digit", U'/', {"a/b.jpg", "a0.jpg"}},
                      KeyOrderCase{"case_folded", U'/', {"a.jpg", "A1.jpg", "B.jpg"}},
                      KeyOrderCase{"sub_before_x", U'\\', {"sub/y.jpg", "x.jpg"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The parameterised tests register under "Table/ScanSortKey", so this plain suite of the same name
// does not clash with them.
TEST(ScanSortKey, IsTheFullyFoldedText) {
    // Full folding may lengthen a name: "ß" becomes "ss". The path is joined with the platform's
    // separator, yet the key must hold the one passed in. The literal is split after \x9F because
    // the "e" that follows is a hex digit and would be read as part of the escape.
    EXPECT_EQ(scan_sort_key(fs::path("Sub") / path_from_utf8("Stra\xC3\x9F"
                                                             "e.JPG"),
                            U'\\'),
              U"sub\\strasse.jpg");
    // Two different file names can share one key. The key alone therefore does not settle their
    // order, and the scan needs a stable sort on top of it.
    EXPECT_EQ(scan_sort_key(path_from_utf8("STRASSE.jpg"), U'/'),
              scan_sort_key(path_from_utf8("stra\xC3\x9F"
                                           "e.jpg"),
                            U'/'));
    EXPECT_EQ(scan_sort_key(path_from_utf8("\xEF\xAC\x81le.png"), U'/'), U"file.png");  // ﬁ
}

TEST(ScanImageFiles, EqualKeysKeepTheWalkOrderStably) {
    TempDir dir;
    // Names that fold to one key; the walk lists a folder in the byte order of
    // its names, and the sort must not disturb it. "ss" and "ß" are two files
    // everywhere; the 32 letter-case spellings of one name only where names
    // differ by case (not on Windows).
    Names spellings{"strasse.jpg",
                    "stra\xC3\x9F"
                    "e.jpg"};
#ifndef _WIN32
    // Each of the 32 masks stands for one choice of capitals in the five letters: bit k raises
    // letter k, so mask 1 gives "Photo", mask 3 "PHoto" and mask 31 "PHOTO".
    for (int mask = 0; mask < 32; ++mask) {
        std::string name = "photo";
        for (int k = 0; k < 5; ++k)
            if (mask & (1 << k)) name[k] = static_cast<char>(name[k] - 'a' + 'A');
        spellings.push_back(name + ".jpg");
    }
#endif
    // The files are created before the list is sorted, so creation order differs from the expected
    // order and cannot make the test pass by itself.
    for (const auto& name : spellings) touch(dir / path_from_utf8(name));
    // std::string compares its characters as unsigned bytes, which puts "ss" before "ß" (0xC3) and
    // capitals before small letters. The photo spellings still all come before the strasse ones,
    // as their folded keys do, so one sort gives the order for both groups.
    std::sort(spellings.begin(), spellings.end());
    // These two have keys below and above the equal ones, so the test also sees that real sorting
    // takes place around the groups that must stay put.
    touch_all(dir.path(), {"a.jpg", "z.jpg"});
    Names expected{"a.jpg"};
    expected.insert(expected.end(), spellings.begin(), spellings.end());
    expected.push_back("z.jpg");
    EXPECT_EQ(relative_names(scan_image_files(dir.path()), dir.path()), expected);
}

TEST(ScanImageFiles, OutputFolderInsideTheInputIsLeftOut) {
    TempDir dir;
    // "outside" and "output" begin with the text "out". An exclusion that compared path strings by
    // prefix instead of by whole folder names would lose them.
    touch_all(dir.path(),
              {"a.jpg", "out/p.jpg", "out/deep/q.png", "outside/r.jpg", "output/s.jpg"});
    EXPECT_EQ(relative_names(scan_image_files(dir.path(), dir / "out", true), dir.path()),
              (Names{"a.jpg", "output/s.jpg", "outside/r.jpg"}));
    // The output folder is compared resolved, however it is spelled.
    EXPECT_EQ(relative_names(scan_image_files(dir.path(), dir / "outside" / ".." / "out", true),
                             dir.path()),
              (Names{"a.jpg", "output/s.jpg", "outside/r.jpg"}));
    // Asked for only here, so that the checks on plain paths above do not depend on links being
    // available.
    TARNWICK_REQUIRE_SYMLINKS();
    fs::create_directory_symlink(dir / "out", dir / "out-link");
    // Two rules meet: "out" is skipped because the output folder resolves to it, and "out-link"
    // itself, which lies in the scanned folder, is not entered because it is a link.
    EXPECT_EQ(relative_names(scan_image_files(dir.path(), dir / "out-link", true), dir.path()),
              (Names{"a.jpg", "output/s.jpg", "outside/r.jpg"}));
}

// Here leaving out the output folder would leave out the input itself and give an empty result, so
// the exclusion has to be dropped when both resolve to the same folder.
TEST(ScanImageFiles, OutputFolderEqualToTheInputHidesNothing) {
    TempDir dir;
    touch_all(dir.path(), {"a.jpg", "out/p.jpg", "sub/q.png"});
    EXPECT_EQ(relative_names(scan_image_files(dir.path(), dir.path(), true), dir.path()),
              (Names{"a.jpg", "out/p.jpg", "sub/q.png"}));
    // "sub/.." is the input folder spelled differently, so equality too must be judged on resolved
    // paths.
    EXPECT_EQ(relative_names(scan_image_files(dir.path(), dir / "sub" / "..", false), dir.path()),
              (Names{"a.jpg"}));
}

// The exclusion goes by path, whatever is found there. It also applies without subfolders, where
// only files of the top level are looked at.
TEST(ScanImageFiles, AFileAtTheOutputFolderPathIsLeftOut) {
    TempDir dir;
    touch_all(dir.path(), {"a.jpg", "out.jpg"});
    EXPECT_EQ(relative_names(scan_image_files(dir.path(), dir / "out.jpg"), dir.path()),
              (Names{"a.jpg"}));
}

TEST(ScanImageFiles, OutputFolderOutsideTheInputChangesNothing) {
    TempDir dir;
    touch_all(dir.path(), {"in/a.jpg", "in/sub/b.jpg", "out/c.jpg"});
    EXPECT_EQ(relative_names(scan_image_files(dir / "in", dir / "out", true), dir / "in"),
              (Names{"a.jpg", "sub/b.jpg"}));
}

TEST(ScanImageFiles, LinksAreNeverSourcesAndLinkedFoldersNeverEntered) {
    TARNWICK_REQUIRE_SYMLINKS();
    TempDir dir;
    touch_all(dir.path(), {"in/real.jpg", "elsewhere/outside.jpg", "in/sub/inner.jpg"});
    fs::create_symlink(dir / "in" / "real.jpg", dir / "in" / "link.jpg");
    fs::create_symlink(dir / "in" / "missing.jpg", dir / "in" / "dangling.jpg");
    // Entering this link would bring in "outside.jpg", a file that does not lie below the input.
    fs::create_directory_symlink(dir / "elsewhere", dir / "in" / "linked-folder");
    // Entering this one would list "inner.jpg" a second time, as "loop/inner.jpg", and the same
    // photo would be converted twice.
    fs::create_directory_symlink(dir / "in" / "sub", dir / "in" / "loop");
    EXPECT_EQ(relative_names(scan_image_files(dir / "in", std::nullopt, true), dir / "in"),
              (Names{"real.jpg", "sub/inner.jpg"}));
}

// A matching name is not enough: the entry must be a regular file. A folder with such a name is
// still walked like any other, so its contents appear when subfolders are included.
TEST(ScanImageFiles, FoldersAndOtherEntriesWithImageNamesAreNotImages) {
    TempDir dir;
    fs::create_directories(dir / "folder.jpg");
    touch(dir / "folder.jpg" / "inside.png");
#ifndef _WIN32
    // Opening a named pipe for reading can block until someone writes to it, so the scan has to
    // drop it by its type and must not hand it on as an image.
    ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
#endif
    EXPECT_EQ(relative_names(scan_image_files(dir.path()), dir.path()), Names{});
    EXPECT_EQ(relative_names(scan_image_files(dir.path(), std::nullopt, true), dir.path()),
              (Names{"folder.jpg/inside.png"}));
}

// The result is built on the resolved input, so one folder reached by different spellings gives
// equal paths that can be compared directly.
TEST(ScanImageFiles, ReturnsTheWalkedPathsBelowTheResolvedInput) {
    TARNWICK_REQUIRE_SYMLINKS();
    TempDir dir;
    touch_all(dir.path(), {"real/a.jpg", "real/sub/b.jpg"});
    fs::create_directory_symlink(dir / "real", dir / "alias");
    const auto found = scan_image_files(dir / "alias" / "sub" / "..", std::nullopt, true);
    // The expected paths are built from dir as it stands, so this comparison needs the temporary
    // folder's own path to be free of links.
    EXPECT_EQ(found,
              (std::vector<fs::path>{dir / "real" / "a.jpg", dir / "real" / "sub" / "b.jpg"}));
}

TEST(ScanImageFiles, MissingInputIsAValueErrorNamingTheResolvedPath) {
    TempDir dir;
    touch(dir / "file.jpg");
    // Three ways to fail with one message: a folder that is absent, the same one spelled through a
    // "sub" that does not exist either, and a path that exists but is a file.
    for (const fs::path& input :
         {dir / "missing", dir / "sub" / ".." / "missing", dir / "file.jpg"}) {
        try {
            scan_image_files(input);
            // Records the failure without leaving the loop, so the remaining inputs are still
            // tried.
            ADD_FAILURE() << "no error for " << input;
        } catch (const InvalidValueError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Input folder does not exist: " + path_text(resolve_path(input)));
            // Matters for the second input: had the message quoted the path as given, ".." would
            // show up in it.
            EXPECT_EQ(std::string(e.what()).find(".."), std::string::npos);
        }
    }
}

TEST(ScanImageFiles, FoldersDeeperThanWindowsPathLimitAreListed) {
    // 12 folders of 27 characters: the deepest names pass MAX_PATH (260),
    // past which the C runtime's folder listing gives up on Windows.
    TempDir dir;
    fs::path deep = dir.path();
    std::string relative;
    for (int i = 0; i < 12; ++i) {
        // The prefix has 26 characters and i % 10 adds exactly one digit, even for folders 10 and
        // 11, so each name has 27. Repeated digits do no harm because each folder lies inside the
        // one before.
        const std::string name = "a_folder_with_a_long_name_" + std::to_string(i % 10);
        deep /= name;
        relative += name + "/";
    }
    // Twelve names of 27 characters with a separator each make 336 characters, before the
    // temporary folder's own path is added. The check guards the setup: with shorter names the
    // test would pass without testing anything.
    ASSERT_GT(deep.native().size(), 300u);
    touch_all(dir.path(), {"top.jpg"});
    fs::create_directories(deep);
    touch(deep / "deep.jpg");
    touch(deep / "notes.txt");
    EXPECT_EQ(relative_names(scan_image_files(dir.path(), std::nullopt, true), dir.path()),
              (Names{relative + "deep.jpg", "top.jpg"}));
    // The long path is also used as the starting point, so resolving the input and listing it must
    // cope with the length, not only the descent from a short root.
    EXPECT_EQ(relative_names(scan_image_files(deep), deep), (Names{"deep.jpg"}));
}

// The progress hook hears the count of images found after each folder (and
// every 256 entries of a large one), never less than before, ending with the
// whole count; the result is the one the scan gives without it.
TEST(ScanImageFiles, ProgressCountsTheImagesFoundSoFar) {
    TempDir dir;
    // These give 1 + 2 + 1 = 4 images, as "notes.txt" does not count; with the 300 files in "big"
    // the whole is 304. More than 256 entries in one folder are needed to get a report from the
    // middle of it.
    touch_all(dir.path(), {"a.jpg", "notes.txt", "one/b.png", "one/c.webp", "two/d.jpg"});
    for (int i = 0; i < 300; ++i)
        touch(dir / "big" / std::string("p").append(std::to_string(i)).append(".jpg"));
    std::vector<std::size_t> heard;
    // The hook's return value steers the walk: true means go on. A hook that only listens must
    // therefore still return true.
    const auto found = scan_image_files(dir.path(), std::nullopt, true, [&](std::size_t count) {
        heard.push_back(count);
        return true;
    });
    EXPECT_EQ(found, scan_image_files(dir.path(), std::nullopt, true));
    ASSERT_EQ(found.size(), 304u);
    ASSERT_FALSE(heard.empty());
    // Equal neighbours are allowed, since a folder without images is reported with an unchanged
    // count.
    EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()));
    EXPECT_EQ(heard.back(), 304u);
    // The top folder, "big" (once part-way through and once at its end),
    // "one" and "two": five reports at least.
    EXPECT_GE(heard.size(), 5u);
    EXPECT_EQ(heard.front(), 1u);  // the top folder's a.jpg
}

// One row of the stop table. The label becomes part of the test's name.
struct ScanStopCase {
    const char* label;
    std::size_t stop_at_report;  // the report answered with false, from 1
    std::size_t expected;        // images found by then
};

class ScanStopTest : public ::testing::TestWithParam<ScanStopCase> {};

// Answering false stops the walk there: no further folder is listed and the
// files found so far come back in the scan's order.
TEST_P(ScanStopTest, StopsWhereTheHookSaysSo) {
    TempDir dir;
    touch_all(dir.path(), {"a.jpg", "b/b1.jpg", "b/b2.jpg", "c/c1.jpg", "d/d1.jpg"});
    std::size_t reports = 0;
    const auto found = scan_image_files(dir.path(), std::nullopt, true, [&](std::size_t) {
        // The call is counted before the comparison, so with a limit of 1 the very first answer is
        // false, and with 3 the answers are true, true, false.
        return ++reports < GetParam().stop_at_report;
    });
    // Equality also shows that the hook is not called again once it has answered false.
    EXPECT_EQ(reports, GetParam().stop_at_report);
    ASSERT_EQ(found.size(), GetParam().expected);
    const auto all = scan_image_files(dir.path(), std::nullopt, true);
    for (const auto& path : found)
        EXPECT_NE(std::find(all.begin(), all.end(), path), all.end()) << path;
    // A stopped scan has no list of its own to compare with, so its order is measured by position
    // in the full scan. The loop above must come first: a path absent from the full list would
    // have no position to compare.
    EXPECT_TRUE(std::is_sorted(found.begin(), found.end(), [&](const auto& x, const auto& y) {
        return std::find(all.begin(), all.end(), x) < std::find(all.begin(), all.end(), y);
    }));
}

// The counts follow the walk: the top folder gives a.jpg (1), then "b" adds two (3), then "c" adds
// one (4). "d" would make 5 and is not reached in these rows. This relies on subfolders being
// visited in name order.
INSTANTIATE_TEST_SUITE_P(Cases, ScanStopTest,
                         ::testing::Values(ScanStopCase{"after_the_top_folder", 1, 1},
                                           ScanStopCase{"after_the_first_subfolder", 2, 3},
                                           ScanStopCase{"after_the_second_subfolder", 3, 4}),
                         [](const auto& info) { return std::string(info.param.label); });

// Photos of formats this build does not read are found beside the images,
// in the walk's order and any letter case; other files stay unseen, and the
// output folder, converted folders and links count as for the images.
TEST(ScanFolder, FindsImagesOfFormatsNotReadApart) {
    TempDir dir;
    // Three kinds of file are mixed: "a.jpg" and "c.png" can be read, "layers.psd" and "icon.SVG"
    // are images that cannot, and the text and video files must appear in neither list.
    touch_all(dir.path(), {"a.jpg", "layers.psd", "b.txt", "clip.mp4", "icon.SVG", "c.png"});
    touch_all(dir.path(), {"raw/IMG_2.CR2", "raw/IMG_10.nef", "raw/d.jpg"});
    touch_all(dir.path(), {"converted/e.psd", "out/f.dng"});
#ifndef _WIN32
    fs::create_symlink(dir / "layers.psd", dir / "link.psd");
#endif
    fs::create_directories(dir / "folder.psd");  // a folder, whatever its name

    const FolderScan top = scan_folder(dir.path(), dir / "out", false);
    EXPECT_EQ(relative_names(top.images, dir.path()), (Names{"a.jpg", "c.png"}));
    EXPECT_EQ(relative_names(top.unread, dir.path()), (Names{"icon.SVG", "layers.psd"}));

    const FolderScan deep = scan_folder(dir.path(), dir / "out", true);
    EXPECT_EQ(relative_names(deep.images, dir.path()), (Names{"a.jpg", "c.png", "raw/d.jpg"}));
    // "IMG_10.nef" comes before "IMG_2.CR2" because names are compared character by character and
    // '1' is below '2'. Numbers are not read as numbers.
    EXPECT_EQ(relative_names(deep.unread, dir.path()),
              (Names{"icon.SVG", "layers.psd", "raw/IMG_10.nef", "raw/IMG_2.CR2"}));
    // The images alone, as before.
    EXPECT_EQ(relative_names(scan_image_files(dir.path(), dir / "out", true), dir.path()),
              relative_names(deep.images, dir.path()));
}

struct UnreadCase {
    const char* suffix;
    bool unread;
};

class UnreadExtension : public ::testing::TestWithParam<UnreadCase> {};

// The suffix is expected with its dot and already in lower case: ".PSD" gives false. As the scan
// does find "icon.SVG", the folding has to be done before this function is asked.
TEST_P(UnreadExtension, OnlyImageFormatsThisBuildDoesNotRead) {
    EXPECT_EQ(is_unread_image_extension(GetParam().suffix), GetParam().unread) << GetParam().suffix;
}

#ifdef TARNWICK_WITH_HEIF
// HEIC and AVIF change sides with the build option, so the table takes their answer from this
// constant and holds for both builds.
constexpr bool kHeifUnread = false;
#else
constexpr bool kHeifUnread = true;
#endif

INSTANTIATE_TEST_SUITE_P(Cases, UnreadExtension,
                         ::testing::Values(UnreadCase{".psd", true}, UnreadCase{".cr2", true},
                                           UnreadCase{".jxl", true}, UnreadCase{".svg", true},
                                           UnreadCase{".ico", true}, UnreadCase{".dng", true},
                                           UnreadCase{".heic", kHeifUnread},
                                           UnreadCase{".avif", kHeifUnread},
                                           UnreadCase{".jpg", false}, UnreadCase{".tiff", false},
                                           UnreadCase{".txt", false}, UnreadCase{".mp4", false},
                                           UnreadCase{"", false}, UnreadCase{".PSD", false}));

// An existing folder without images is a normal, empty result, unlike a missing one, which throws.
TEST(ScanImageFiles, EmptyFolderGivesNothing) {
    TempDir dir;
    EXPECT_TRUE(scan_image_files(dir.path(), std::nullopt, true).empty());
}

#ifndef _WIN32
TEST(ScanImageFiles, UnreadableSubfolderIsPassedOverSilently) {
    TempDir dir;
    touch_all(dir.path(), {"a.jpg", "locked/secret.jpg", "open/b.jpg"});
    // Without permissions the folder can still be seen in its parent but not listed. The scan
    // should lose only that branch and still reach "open", which sorts after it.
    fs::permissions(dir / "locked", fs::perms::none);
    std::vector<fs::path> found;
    // found is declared outside because the macro wraps its statement in a block of its own.
    ASSERT_NO_THROW(found = scan_image_files(dir.path(), std::nullopt, true));
    const auto names = relative_names(found, dir.path());
    if (running_as_root()) {
        // Permissions do not bind root: the folder stays readable, and is scanned.
        EXPECT_EQ(names, (Names{"a.jpg", "locked/secret.jpg", "open/b.jpg"}));
    } else {
        EXPECT_EQ(names, (Names{"a.jpg", "open/b.jpg"}));
    }
    // The permissions have to be given back before the temporary folder can be emptied.
    fs::permissions(dir / "locked", fs::perms::owner_all);
}
#endif

// ---------------------------------------------------------------- output names

TEST(RelativeInputPath, ExpressesTheSourceBelowTheFolder) {
    TempDir dir;
    const fs::path in = dir / "in";
    EXPECT_EQ(relative_input_path(in, in / "trip" / "day1" / "p.jpg"),
              fs::path("trip") / "day1" / "p.jpg");
    EXPECT_EQ(relative_input_path(in, in / "p.jpg"), fs::path("p.jpg"));
    // Both arguments are cleaned up before they are compared: "x/.." falls away from the folder
    // and "." from the source.
    EXPECT_EQ(relative_input_path(in / "x" / "..", in / "a" / "." / "p.jpg"),
              fs::path("a") / "p.jpg");
}

TEST(RelativeInputPath, SourceOutsideTheFolderIsAValueError) {
    TempDir dir;
    const fs::path in = dir / "in";
    EXPECT_THROW(relative_input_path(in, dir / "other" / "p.jpg"), InvalidValueError);
    EXPECT_THROW(relative_input_path(in, dir / "in2" / "p.jpg"), InvalidValueError);  // name prefix
    // The folder itself would leave nothing to use as a relative file name, so it counts as
    // outside.
    EXPECT_THROW(relative_input_path(in, in), InvalidValueError);
    // By its text this path starts with the input folder, but it resolves to "p.jpg" beside it. A
    // check before resolving would let the output climb out of its root.
    EXPECT_THROW(relative_input_path(in, in / ".." / "p.jpg"), InvalidValueError);
}

TEST(OutputExtensionFor, ConcreteFormatsOnly) {
    EXPECT_EQ(output_extension_for(OutputFormat::Webp), ".webp");
    EXPECT_EQ(output_extension_for(OutputFormat::Jpg), ".jpg");
    EXPECT_EQ(output_extension_for(OutputFormat::Png), ".png");
    // Keep names no format of its own, so it has no extension to return. The exception also passes
    // through build_output_path, as ErrorsOfTheTargetFolder checks.
    EXPECT_THROW(output_extension_for(OutputFormat::Keep), std::out_of_range);
}

// The kinds of entry that can occupy a name. All of them must count as taken, including a link
// that leads nowhere.
enum class Entry { File, Folder, FileLink, DanglingLink };

struct FreeNameCase {
    const char* name;
    std::vector<std::pair<const char*, Entry>> existing;
    const char* original_name;
    const char* expected;
};

class MakeUniqueOutputPath : public ::testing::TestWithParam<FreeNameCase> {};

TEST_P(MakeUniqueOutputPath, TakesTheFirstFreeName) {
    const auto& c = GetParam();
    // Looks through the row before anything is created, so only rows that contain a link depend on
    // links being available.
    for (const auto& entry : c.existing)
        if (entry.second == Entry::FileLink || entry.second == Entry::DanglingLink)
            TARNWICK_REQUIRE_SYMLINKS();
    TempDir dir;
    const fs::path out = dir / "out";
    fs::create_directories(out);
    // Lies beside the output folder, not in it, so that it serves as a link target without being a
    // name the function could run into.
    touch(dir / "target.jpg");
    for (const auto& [name, kind] : c.existing) {
        const fs::path at = out / path_from_utf8(name);
        switch (kind) {
            case Entry::File:
                test::write_file(at, std::string_view("earlier"));
                break;
            case Entry::Folder:
                fs::create_directories(at);
                break;
            case Entry::FileLink:
                fs::create_symlink(dir / "target.jpg", at);
                break;
            case Entry::DanglingLink:
                fs::create_symlink(dir / "nowhere.webp", at);
                break;
        }
    }
    const fs::path result = make_unique_output_path(out, c.original_name);
    EXPECT_EQ(result, out / path_from_utf8(c.expected));
    // The name is only chosen: nothing is created, nothing existing is touched.
    EXPECT_FALSE(fs::exists(fs::symlink_status(result)));
    for (const auto& [name, kind] : c.existing) {
        if (kind == Entry::File) {
            EXPECT_EQ(test::read_text(out / path_from_utf8(name)), "earlier");
        }
    }
}

// The counter starts at 1, takes the first gap and goes before the last suffix only:
// "archive.tar.gz" becomes "archive.tar_1.gz". The suffix is lower-cased before the name is looked
// up, so "Photo.JPG" collides with "Photo.jpg". A name without a real suffix gets ".img" appended
// whole; "name." thus keeps its dot and becomes "name..img".
INSTANTIATE_TEST_SUITE_P(
    Table, MakeUniqueOutputPath,
    ::testing::Values(
        FreeNameCase{"free", {}, "photo.webp", "photo.webp"},
        FreeNameCase{"taken_once", {{"photo.webp", Entry::File}}, "photo.webp", "photo_1.webp"},
        FreeNameCase{"taken_twice",
                     {{"photo.webp", Entry::File}, {"photo_1.webp", Entry::File}},
                     "photo.webp",
                     "photo_2.webp"},
        FreeNameCase{"gap_is_reused",
                     {{"photo.webp", Entry::File}, {"photo_2.webp", Entry::File}},
                     "photo.webp",
                     "photo_1.webp"},
        FreeNameCase{
            "folder_counts", {{"photo.webp", Entry::Folder}}, "photo.webp", "photo_1.webp"},
        FreeNameCase{
            "link_counts", {{"photo.webp", Entry::FileLink}}, "photo.webp", "photo_1.webp"},
        FreeNameCase{"dangling_link_counts",
                     {{"photo.webp", Entry::DanglingLink}},
                     "photo.webp",
                     "photo_1.webp"},
        FreeNameCase{"suffix_lower_cased", {}, "Photo.JPG", "Photo.jpg"},
        FreeNameCase{
            "lower_cased_suffix_taken", {{"Photo.jpg", Entry::File}}, "Photo.JPG", "Photo_1.jpg"},
        FreeNameCase{"no_suffix", {}, "README", "README.img"},
        FreeNameCase{"no_suffix_taken", {{"README.img", Entry::File}}, "README", "README_1.img"},
        FreeNameCase{"hidden_name", {}, ".hidden", ".hidden.img"},
        FreeNameCase{"dot_last", {}, "name.", "name..img"},
        FreeNameCase{"two_dots", {}, "archive.tar.gz", "archive.tar.gz"},
        FreeNameCase{"two_dots_taken",
                     {{"archive.tar.gz", Entry::File}},
                     "archive.tar.gz",
                     "archive.tar_1.gz"},
        FreeNameCase{"korean",
                     {{"\xEC\x82\xAC\xEC\xA7\x84.png", Entry::File}},
                     "\xEC\x82\xAC\xEC\xA7\x84.PNG",
                     "\xEC\x82\xAC\xEC\xA7\x84_1.png"}),
    [](const auto& info) { return std::string(info.param.name); });

// Choosing a name has one side effect: the folder is made, with its parents. The file itself is
// not.
TEST(MakeUniqueOutputPathFolder, CreatesMissingFolders) {
    TempDir dir;
    const fs::path out = dir / "a" / "b" / "c";
    EXPECT_EQ(make_unique_output_path(out, "p.webp"), out / "p.webp");
    EXPECT_TRUE(fs::is_directory(out));
}

TEST(MakeUniqueOutputPathFolder, AFileInTheWayIsAnIoError) {
    TempDir dir;
    touch(dir / "blocked");
    EXPECT_THROW(make_unique_output_path(dir / "blocked", "p.webp"), IoError);
    // Here the file stands in place of a parent folder rather than of the output folder itself.
    // Both must surface as the same error type.
    EXPECT_THROW(make_unique_output_path(dir / "blocked" / "sub", "p.webp"), IoError);
    EXPECT_TRUE(fs::is_regular_file(dir / "blocked"));
}

TEST(BuildOutputPath, PreserveRuleMirrorsTheSourceFolders) {
    TempDir dir;
    const fs::path in = dir / "in", out = dir / "out";
    touch_all(in, {"trip/day1/p.jpg", "p.jpg"});
    // The folders between the input and the source, "trip/day1", are repeated below the output
    // root, and only the suffix of the file changes.
    EXPECT_EQ(build_output_path(out, in / "trip" / "day1" / "p.jpg", OutputFormat::Webp, in, true),
              out / "trip" / "day1" / "p.webp");
    EXPECT_TRUE(fs::is_directory(out / "trip" / "day1"));
    EXPECT_EQ(build_output_path(out, in / "p.jpg", OutputFormat::Webp, in, true), out / "p.webp");
}

TEST(BuildOutputPath, WithoutPreserveEverythingGoesFlat) {
    TempDir dir;
    const fs::path in = dir / "in", out = dir / "out";
    touch_all(in, {"trip/day1/p.jpg", "trip/day2/p.jpg"});
    const fs::path first =
        build_output_path(out, in / "trip" / "day1" / "p.jpg", OutputFormat::Png);
    EXPECT_EQ(first, out / "p.png");
    // The file has to exist before the next call. A name is merely chosen, not reserved, so
    // without this the second source would be given "p.png" as well.
    touch(first);
    // Same stem from another folder, in batch order.
    EXPECT_EQ(build_output_path(out, in / "trip" / "day2" / "p.jpg", OutputFormat::Png, in, false),
              out / "p_1.png");
    // The preserve flag without an input folder also stays flat.
    EXPECT_EQ(build_output_path(out, in / "trip" / "day2" / "p.jpg", OutputFormat::Jpg,
                                std::nullopt, true),
              out / "p.jpg");
}

TEST(BuildOutputPath, RepeatedConversionNeverOverwrites) {
    TempDir dir;
    touch_all(dir.path(), {"p.jpg", "a.jpg", "a.png"});
    const fs::path converted = dir / "converted";
    const fs::path first = build_output_path(converted, dir / "p.jpg", OutputFormat::Webp);
    EXPECT_EQ(first, converted / "p.webp");
    test::write_file(first, std::string_view("first result"));
    EXPECT_EQ(build_output_path(converted, dir / "p.jpg", OutputFormat::Webp),
              converted / "p_1.webp");
    EXPECT_EQ(test::read_text(first), "first result");

    // Two sources that differ only in their suffix aim at the same "a.webp". As above, the first
    // result is written before the second name is asked for.
    const fs::path a1 = build_output_path(converted, dir / "a.jpg", OutputFormat::Webp);
    touch(a1);
    const fs::path a2 = build_output_path(converted, dir / "a.png", OutputFormat::Webp);
    EXPECT_EQ(a1, converted / "a.webp");
    EXPECT_EQ(a2, converted / "a_1.webp");
}

TEST(BuildOutputPath, ANameWhosePartialNameIsTakenIsPassedOver) {
    // An earlier output (or a source) named "a.partial.webp" would be cleared
    // by a save to "a.webp", which writes through that name first.
    TempDir dir;
    const fs::path converted = dir / "converted";
    test::write_file(converted / "a.partial.webp", std::string_view("earlier output"));
    touch(dir / "a.png");
    // "a.webp" itself is free here. It is passed over because its partial name is taken, and
    // "a_1.webp" has both names free.
    EXPECT_EQ(build_output_path(converted, dir / "a.png", OutputFormat::Webp),
              converted / "a_1.webp");
    // "b.jpg" is taken by a file, and "b_1.jpg" is free but its partial name is occupied, here by
    // a folder. The first candidate with both names free is "b_2.jpg".
    fs::create_directories(converted / "b_1.partial.jpg");
    touch(converted / "b.jpg");
    EXPECT_EQ(make_unique_output_path(converted, "b.jpg"), converted / "b_2.jpg");
    EXPECT_EQ(test::read_text(converted / "a.partial.webp"), "earlier output");
}

// Converting WebP to WebP in place aims at the source's own name. The source counts as an existing
// file like any other, so the result gets a counter, with or without the preserve rule.
TEST(BuildOutputPath, SourceFolderAsOutputFolderKeepsTheSource) {
    TempDir dir;
    test::write_file(dir / "p.webp", std::string_view("source"));
    EXPECT_EQ(build_output_path(dir.path(), dir / "p.webp", OutputFormat::Webp), dir / "p_1.webp");
    EXPECT_EQ(build_output_path(dir.path(), dir / "p.webp", OutputFormat::Webp, dir.path(), true),
              dir / "p_1.webp");
    EXPECT_EQ(test::read_text(dir / "p.webp"), "source");
}

TEST(BuildOutputPath, PreserveRuleRejectsASourceOutsideTheInputFolder) {
    TempDir dir;
    touch_all(dir.path(), {"in/a.jpg", "elsewhere/deep/p.jpg"});
    EXPECT_THROW(build_output_path(dir / "out", dir / "elsewhere" / "deep" / "p.jpg",
                                   OutputFormat::Webp, dir / "in", true),
                 InvalidValueError);
    // The source is checked before any folder is made, so a rejected call leaves nothing behind.
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(BuildOutputPath, ErrorsOfTheTargetFolder) {
    TempDir dir;
    touch_all(dir.path(), {"in/trip/p.jpg", "out/trip"});  // a file where a folder must go
    EXPECT_THROW(build_output_path(dir / "out", dir / "in" / "trip" / "p.jpg", OutputFormat::Webp,
                                   dir / "in", true),
                 IoError);
    // Called without the preserve rule, so the file at "out/trip" is not in the way and the format
    // alone causes the error.
    EXPECT_THROW(build_output_path(dir / "out", dir / "in" / "trip" / "p.jpg", OutputFormat::Keep),
                 std::out_of_range);
}

// On Windows a device name is never an output name, and a missing drive is
// not found; elsewhere such names are ordinary files.
TEST(MakeUniqueOutputPath, DeviceNamesAndMissingDrives) {
    TempDir dir;
    const fs::path out = dir / "out";
    // A device name is avoided with the usual counter, "con.webp" becoming "con_1.webp". The match
    // is on the whole stem and ignores case: "COM1" is caught, while "console" merely begins like
    // a device and is kept.
    const struct {
        const char* original;
        const char* on_windows;
    } cases[] = {{"con.webp", "con_1.webp"},
                 {"COM1.jpg", "COM1_1.jpg"},
                 {"nul.png", "nul_1.png"},
                 {"console.webp", "console.webp"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.original);
        const fs::path chosen = make_unique_output_path(out, c.original);
#ifdef _WIN32
        EXPECT_EQ(path_text(chosen), path_text(out / c.on_windows));
#else
        EXPECT_EQ(chosen, out / c.original);
#endif
    }
#ifdef _WIN32
    try {
        // Works only on a machine that has no drive Q:. The message names the missing root, not
        // the whole folder that was asked for.
        make_unique_output_path("Q:\\out", "a.webp");
        ADD_FAILURE() << "an output on a missing drive was accepted";
    } catch (const IoError& error) {
        EXPECT_EQ(std::string(error.what()), "No such file or directory: Q:\\");
    }
#endif
}

TEST(NormalizePaths, ResolvesFiltersDeduplicatesAndSorts) {
    TARNWICK_REQUIRE_SYMLINKS();
    TempDir dir;
    touch_all(dir.path(), {"B.jpg", "a.png", "c.psd", "e.tif", "sub/d.webp"});
    fs::create_directories(dir / "folder.jpg");
    fs::create_symlink(dir / "a.png", dir / "alias.png");
    // Nine paths go in and four come out. "c.psd" is unsupported, "missing.jpg" does not exist,
    // "folder.jpg" is no file, the link resolves to "a.png", and "B.jpg" is given twice.
    const auto result = normalize_paths({
        dir / "e.tif",
        dir / "B.jpg",
        dir / "sub" / ".." / "a.png",
        dir / "c.psd",
        dir / "missing.jpg",
        dir / "folder.jpg",
        dir / "alias.png",  // the same file as a.png once resolved
        dir / "sub" / "d.webp",
        dir / "B.jpg",
    });
    // The order is that of the folded paths, not of the input: "B.jpg" follows "a.png" although a
    // capital has the lower byte value.
    EXPECT_EQ(result, (std::vector<fs::path>{dir / "a.png", dir / "B.jpg", dir / "e.tif",
                                             dir / "sub" / "d.webp"}));
}

// The one rule for where outputs go, as the worker, the window and the
// command line all ask it.
TEST(OutputRoot, ConvertedBesideTheSourceOrTheCustomFolder) {
    // A relative path to a file that does not exist will do, because the output root is worked out
    // from the source's parent path alone.
    const fs::path source = fs::path("photos") / "trip" / "p.jpg";
    const std::string korean = "\xEC\xB6\x9C\xEB\xA0\xA5";  // 출력
    OutputSettings output;
    EXPECT_EQ(custom_output_folder(output), std::nullopt);
    EXPECT_EQ(output_root_for(output, source), fs::path("photos") / "trip" / "converted");
    output.custom_output_folder = korean;  // named, but not chosen
    EXPECT_EQ(custom_output_folder(output), std::nullopt);
    EXPECT_EQ(output_root_for(output, source), fs::path("photos") / "trip" / "converted");
    output.output_folder_mode = OutputFolderMode::Custom;
    EXPECT_EQ(custom_output_folder(output), path_from_utf8(korean));
    EXPECT_EQ(output_root_for(output, source), path_from_utf8(korean));
    // A typed folder that mixes separators comes out in native notation.
    output.custom_output_folder = korean + "/sub";
    // make_preferred turns '/' into '\' on Windows and changes nothing elsewhere, so one
    // expectation serves both.
    EXPECT_EQ(output_root_for(output, source), (path_from_utf8(korean) / "sub").make_preferred());
    // The mode alone is not enough. With no folder set, the rule falls back to "converted" beside
    // the source instead of giving an empty path.
    output.custom_output_folder.clear();  // the custom mode without a folder
    EXPECT_EQ(custom_output_folder(output), std::nullopt);
    EXPECT_EQ(output_root_for(output, source), fs::path("photos") / "trip" / "converted");
}

}  // namespace
}  // namespace tarnwick
