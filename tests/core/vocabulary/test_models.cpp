// SPDX-License-Identifier: GPL-3.0-or-later
// The vocabulary: enumeration values and parsing, record defaults and their
// small operations, the text form the log writes, and the constant tables.
#include "core/vocabulary/models.h"

#include <gtest/gtest.h>

#include <system_error>

#include <filesystem>

#include <functional>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/platform/paths.h"
#include "core/vocabulary/constants.h"
#include "core/vocabulary/errors.h"

namespace tarnwick {
namespace {

// Every member's value text, in declaration order, as the settings file and
// the status column store them.
template <class E>
std::vector<std::string> values_of() {
    // The strings are owned copies, so the result can be compared directly with a list of
    // literals. The text is fetched through to_value, not read from the table entry's value field,
    // so that function is exercised too.
    std::vector<std::string> values;
    for (const auto& m : EnumInfo<E>::members) values.emplace_back(to_value(m.member));
    return values;
}

// Walks the enumeration's own table, so a member added there is covered without touching this
// test. Both parsers are checked because they report failure differently: parse_enum throws,
// try_parse_enum returns nullopt. The streamed value names the failing member, and since EXPECT_EQ
// does not stop the test, the remaining members are still tried.
template <class E>
void expect_round_trip() {
    for (const auto& m : EnumInfo<E>::members) {
        EXPECT_EQ(parse_enum<E>(m.value), m.member) << m.value;
        EXPECT_EQ(try_parse_enum<E>(m.value), m.member) << m.value;
    }
}

// Whole vectors are compared, so adding, removing, renaming or reordering a member fails here.
// Since the texts are what gets stored, changing one would leave values already written unreadable
// to the exact-match parser.
TEST(Enumerations, ValuesInDeclarationOrder) {
    using V = std::vector<std::string>;
    EXPECT_EQ(values_of<OutputFormat>(), (V{"keep", "webp", "jpg", "png"}));
    EXPECT_EQ(values_of<ResolutionPreset>(), (V{"original", "fhd", "hd", "blog", "sns", "custom"}));
    EXPECT_EQ(values_of<QualityPreset>(),
              (V{"low", "normal", "recommended", "high", "best", "auto", "lossless", "custom"}));
    EXPECT_EQ(values_of<ProcessMode>(), (V{"resize", "quality", "both"}));
    // The expected texts are spelled as UTF-8 bytes, so this comparison does not depend on how the
    // compiler reads the source file. Each syllable takes three bytes: the first entry has two
    // syllables, hence six escapes.
    EXPECT_EQ(values_of<ProcessingStatus>(),
              (V{"\xEB\x8C\x80\xEA\xB8\xB0", "\xEC\xB2\x98\xEB\xA6\xAC \xEC\xA4\x91",
                 "\xEC\x99\x84\xEB\xA3\x8C", "\xEC\x8B\xA4\xED\x8C\xA8",
                 "\xEA\xB1\xB4\xEB\x84\x88\xEB\x9C\x80"}));  // 대기 처리 중 완료 실패 건너뜀
    EXPECT_EQ(values_of<OutputFolderMode>(), (V{"converted", "custom"}));
    // The same values compared with plain literals. They match the bytes above only when the
    // compiler encodes ordinary string literals as UTF-8, so a wrong charset setting shows up
    // here.
    EXPECT_EQ(to_value(ProcessingStatus::Done), "완료");
    EXPECT_EQ(to_value(ProcessingStatus::Skipped), "건너뜀");
}

// A new enumeration needs its own line here; a new member of a listed one does not.
TEST(Enumerations, EveryValueParsesBackToItsMember) {
    expect_round_trip<OutputFormat>();
    expect_round_trip<ResolutionPreset>();
    expect_round_trip<QualityPreset>();
    expect_round_trip<ProcessMode>();
    expect_round_trip<ProcessingStatus>();
    expect_round_trip<OutputFolderMode>();
}

// The parameter is a bare pointer, which is fine for string literals because they live for the
// whole program. A pointer into a temporary string would dangle by the time the test runs.
class ParseRejects : public ::testing::TestWithParam<const char*> {};

TEST_P(ParseRejects, AnythingButTheExactValue) {
    EXPECT_THROW(parse_enum<OutputFormat>(GetParam()), InvalidValueError);
    EXPECT_EQ(try_parse_enum<OutputFormat>(GetParam()), std::nullopt);
}

// Parsing neither folds case nor trims: a leading or trailing space or a newline is enough to
// refuse "webp". "jpeg" is refused because the stored value is "jpg", and "KEEP" because member
// names are not accepted in place of values.
INSTANTIATE_TEST_SUITE_P(OutputFormatTexts, ParseRejects,
                         ::testing::Values("WEBP", "Webp", "", " webp", "webp ", "jpeg", "KEEP",
                                           "webp\n"));

// The form joins the type name, the upper-case member name and the stored value in single quotes.
// Non-ASCII values appear as they are, without escaping.
TEST(Enumerations, ReprNamesTypeMemberAndValue) {
    EXPECT_EQ(enum_repr(OutputFormat::Webp), "<OutputFormat.WEBP: 'webp'>");
    EXPECT_EQ(enum_repr(ProcessMode::Both), "<ProcessMode.BOTH: 'both'>");
    EXPECT_EQ(enum_repr(ProcessingStatus::Failed), "<ProcessingStatus.FAILED: '실패'>");
    EXPECT_EQ(member_name(QualityPreset::Recommended), "RECOMMENDED");
}

TEST(Records, ConversionSettingsDefaults) {
    const ConversionSettings s;
    EXPECT_EQ(s.mode, ProcessMode::Both);  // the settings table's default
    EXPECT_EQ(s.resolution.preset, ResolutionPreset::Fhd);
    EXPECT_EQ(s.resolution.max_width, 1920);
    EXPECT_EQ(s.resolution.max_height, 1080);
    // The long side has a value even while long_side_mode is off, so the number alone does not
    // tell whether it is in use.
    EXPECT_EQ(s.resolution.long_side, 1920);
    EXPECT_FALSE(s.resolution.long_side_mode);
    EXPECT_TRUE(s.resolution.keep_aspect_ratio);
    EXPECT_FALSE(s.resolution.upscale_small);
    EXPECT_EQ(s.quality.preset, QualityPreset::Recommended);
    EXPECT_EQ(s.quality.quality, 85);
    EXPECT_EQ(s.output_format, OutputFormat::Webp);

    const AppSettings app;
    EXPECT_TRUE(app.input_paths.empty());
    EXPECT_EQ(app.output_folder_mode, OutputFolderMode::Converted);
    EXPECT_FALSE(app.preserve_structure);
    EXPECT_EQ(app.conversion, ConversionSettings{});
}

// Copies are deep: changing b leaves a untouched, and a freshly built record still has 1920, so no
// default is held in shared state. The inequality also shows that comparison reaches into the
// nested records.
TEST(Records, NestedRecordsAreNotShared) {
    ConversionSettings a;
    ConversionSettings b = a;
    b.resolution.max_width = 640;
    b.quality.quality = 10;
    EXPECT_EQ(a.resolution.max_width, 1920);
    EXPECT_EQ(a.quality.quality, 85);
    EXPECT_NE(a, b);
    EXPECT_EQ(ConversionSettings{}.resolution.max_width, 1920);
}

TEST(TextForm, DefaultSettingsWithModeBoth) {
    ConversionSettings s;
    // Set explicitly although it is also the default, so the expected text below stays valid if
    // the default mode changes.
    s.mode = ProcessMode::Both;
    // The text is compared in full, so field names, their order, the True/False spelling and the
    // nesting are all fixed. Adding a field to any of the three records means extending this
    // string.
    EXPECT_EQ(to_text(s),
              "ConversionSettings(mode=<ProcessMode.BOTH: 'both'>, "
              "resolution=ResolutionSettings(preset=<ResolutionPreset.FHD: 'fhd'>, "
              "max_width=1920, max_height=1080, long_side=1920, long_side_mode=False, "
              "keep_aspect_ratio=True, upscale_small=False), "
              "quality=QualitySettings(preset=<QualityPreset.RECOMMENDED: 'recommended'>, "
              "quality=85), output_format=<OutputFormat.WEBP: 'webp'>)");
}

TEST(TextForm, FollowsEveryField) {
    ResolutionSettings r;
    r.preset = ResolutionPreset::Custom;
    // A negative width is printed as it stands: formatting does no range check or clamping.
    r.max_width = -3;
    r.long_side_mode = true;
    r.keep_aspect_ratio = false;
    r.upscale_small = true;
    EXPECT_EQ(to_text(r),
              "ResolutionSettings(preset=<ResolutionPreset.CUSTOM: 'custom'>, max_width=-3, "
              "max_height=1080, long_side=1920, long_side_mode=True, keep_aspect_ratio=False, "
              "upscale_small=True)");
    EXPECT_EQ(to_text(QualitySettings{QualityPreset::Custom, 7}),
              "QualitySettings(preset=<QualityPreset.CUSTOM: 'custom'>, quality=7)");
}

// The name becomes the suffix of the generated test's name, so it may hold only letters, digits
// and underscores and must be unique within the table.
struct QualityCase {
    const char* name;
    QualityPreset preset;
    int custom_quality;
    int expected;
};

class QualityOf : public ::testing::TestWithParam<QualityCase> {};

// The one place a preset becomes its number; a custom number is taken as
// typed (the form and the command line check its range).
TEST_P(QualityOf, PresetNumberOrCustomValue) {
    const auto& c = GetParam();
    // Comparing the whole record checks that the chosen preset is kept along with the number, not
    // replaced by Custom.
    EXPECT_EQ(QualitySettings::of(c.preset, c.custom_quality),
              (QualitySettings{c.preset, c.expected}));
}

// Rows for fixed presets pass a custom number that differs from the expected one, so returning the
// argument by mistake would fail: Low with 3 must give 75, High with 12 must give 90. The Custom
// rows pass 0 and 150 through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, QualityOf,
    ::testing::Values(QualityCase{"custom_zero_unclamped", QualityPreset::Custom, 0, 0},
                      QualityCase{"custom_150_unclamped", QualityPreset::Custom, 150, 150},
                      QualityCase{"low_ignores_custom", QualityPreset::Low, 3, 75},
                      QualityCase{"normal", QualityPreset::Normal, 85, 80},
                      QualityCase{"recommended", QualityPreset::Recommended, 1, 85},
                      QualityCase{"high_ignores_custom", QualityPreset::High, 12, 90},
                      QualityCase{"best", QualityPreset::Best, 1, 95}),
    [](const auto& info) { return std::string(info.param.name); });

// The argument is 1, so the 85 held by the default record can only match if it comes from the
// preset. This plain test can reuse the fixture's name because the parameterized suite is
// registered under the prefixed name Table/QualityOf.
TEST(QualityOf, TheRecordsDefaultIsTheRecommendedPreset) {
    EXPECT_EQ(QualitySettings{}, QualitySettings::of(QualityPreset::Recommended, 1));
}

// One record is reused and only its preset changes, so the stored 300x4000 is present throughout.
// It counts for Custom alone, where it stays portrait; Fhd still yields 1920x1080. Original yields
// nullopt, meaning no limit, so callers must test for a value before using the size.
TEST(ResolutionSettings, EffectiveMaxSizeIsNeverTurned) {
    ResolutionSettings r;
    r.max_width = 300;
    r.max_height = 4000;
    r.preset = ResolutionPreset::Original;
    EXPECT_EQ(r.effective_max_size(), std::nullopt);
    r.preset = ResolutionPreset::Custom;
    EXPECT_EQ(r.effective_max_size(), (PixelSize{300, 4000}));
    r.preset = ResolutionPreset::Fhd;
    EXPECT_EQ(r.effective_max_size(), (PixelSize{1920, 1080}));
    r.preset = ResolutionPreset::Hd;
    EXPECT_EQ(r.effective_max_size(), (PixelSize{1280, 720}));
    r.preset = ResolutionPreset::Blog;
    EXPECT_EQ(r.effective_max_size(), (PixelSize{1280, 1280}));
    r.preset = ResolutionPreset::Sns;
    EXPECT_EQ(r.effective_max_size(), (PixelSize{1080, 1080}));
}

TEST(ConversionSettings, WhichStepsApply) {
    struct Case {
        ProcessMode mode;
        bool resolution, quality;
    };
    for (const Case& c :
         {Case{ProcessMode::Resize, true, false}, Case{ProcessMode::Quality, false, true},
          Case{ProcessMode::Both, true, true}}) {
        ConversionSettings s;
        s.mode = c.mode;
        EXPECT_EQ(s.applies_resolution(), c.resolution) << to_value(c.mode);
        EXPECT_EQ(s.applies_quality(), c.quality) << to_value(c.mode);
    }
}

// An absent reduction_rate is an expected result in its own right, distinct from 0.0, which means
// the size did not change.
struct SuccessCase {
    const char* name;
    std::int64_t original_size;
    std::int64_t output_size;
    std::optional<double> reduction_rate;
};

class MarkSuccess : public ::testing::TestWithParam<SuccessCase> {};

TEST_P(MarkSuccess, SetsOutputStatusAndRate) {
    const auto& c = GetParam();
    ConversionResult r;
    r.input_path = "in.jpg";
    // The original size has to be filled in before mark_success, which works out the rate from it.
    r.original_size = c.original_size;
    r.error_message = "earlier";
    r.mark_success("out.webp", c.output_size);
    EXPECT_EQ(r.status, ProcessingStatus::Done);
    EXPECT_EQ(r.output_path, fs::path("out.webp"));
    EXPECT_EQ(r.output_size, c.output_size);
    EXPECT_EQ(r.reduction_rate, c.reduction_rate);
    // Success does not clear an earlier message, so the status, not an empty message, tells
    // whether a conversion worked.
    EXPECT_EQ(r.error_message, "earlier");
    EXPECT_EQ(r.input_path, fs::path("in.jpg"));
}

// The rate is the saved share in percent: (2000 - 500) / 2000 gives 75, and (2000 - 3000) / 2000
// gives -50, so growth is negative. These sizes give exactly representable doubles, which is why
// plain equality is enough. A zero or negative original gives no rate.
INSTANTIATE_TEST_SUITE_P(
    Table, MarkSuccess,
    ::testing::Values(SuccessCase{"smaller", 2000, 500, 75.0},
                      SuccessCase{"larger_is_negative", 2000, 3000, -50.0},
                      SuccessCase{"same_size", 2000, 2000, 0.0},
                      SuccessCase{"zero_original_keeps_absent", 0, 500, std::nullopt},
                      SuccessCase{"negative_original_keeps_absent", -1, 500, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The table above starts from an absent rate and cannot tell "left alone" from "reset". Starting
// from 12.5 shows that the field is not written at all when no rate can be computed.
TEST(MarkSuccess, ZeroOriginalKeepsAnEarlierRate) {
    ConversionResult r;
    r.reduction_rate = 12.5;
    r.mark_success("o.webp", 10);
    EXPECT_EQ(r.reduction_rate, 12.5);
}

TEST(MarkFailure, KeepsEverythingFilledBefore) {
    ConversionResult r;
    r.input_path = "in.png";
    r.original_format = OutputFormat::Png;
    r.output_format = OutputFormat::Webp;
    r.original_resolution = PixelSize{4000, 3000};
    r.output_resolution = PixelSize{1440, 1080};
    r.original_size = 1234;
    r.applied_quality = 85;
    // The copy is taken before the call and then changed in just the three fields a failure sets.
    // Comparing whole records catches any other field that mark_failure might disturb.
    ConversionResult expected = r;
    r.mark_failure("Image file not found: in.png");
    expected.status = ProcessingStatus::Failed;
    expected.error_message = "Image file not found: in.png";
    // The overload taking text has no exception to classify, so the kind is Other even though the
    // message speaks of a missing file. The text is not searched for clues.
    expected.failure_kind = FailureKind::Other;
    EXPECT_EQ(r, expected);
}

// Every error the conversion meets has the kind the window words: a loading
// failure by its cause, a system failure by its code, whatever its text.
TEST(FailureKindOf, EachErrorHasItsKind) {
    // Wraps a cause the way a loading failure carries it. The outer message is the same in every
    // row, so only the cause can change the resulting kind.
    const auto loading = [](std::exception_ptr cause) {
        return ImageLoadError("Failed to load image file: a.jpg", std::move(cause));
    };
    // The text is fixed here too, leaving the error code as the only thing that separates the
    // permission, disk and general rows.
    const auto errno_io = [](std::errc code) {
        return IoError("system text", std::make_error_code(code));
    };
    struct Case {
        const char* name;
        // Each row throws its error itself, so the handler below receives a real exception of the
        // right dynamic type. Rows that use the helpers capture them by reference, which holds
        // because both outlive the table.
        std::function<void()> raise;
        FailureKind expected;
    };
    const Case cases[] = {
        {"not_found", [] { throw NotFoundError("Image file not found: a.jpg"); },
         FailureKind::NotFound},
        {"unidentified", [] { throw UnidentifiedImageError("Cannot identify image data"); },
         FailureKind::Unsupported},
        {"extension", [] { throw UnsupportedFormatError("Unsupported image extension: .tga"); },
         FailureKind::Unsupported},
        {"pixel_limit", [] { throw PixelLimitError("image size exceeds the limit"); },
         FailureKind::PixelLimit},
        {"size_limit", [] { throw SizeLimitError("Cannot fit within 20.0 KB"); },
         FailureKind::SizeLimit},
        {"permission", [&] { throw errno_io(std::errc::permission_denied); },
         FailureKind::NoPermission},
        {"read_only", [&] { throw errno_io(std::errc::read_only_file_system); },
         FailureKind::NoPermission},
        {"disk_full", [&] { throw errno_io(std::errc::no_space_on_device); },
         FailureKind::DiskFull},
        {"other_io", [&] { throw errno_io(std::errc::io_error); }, FailureKind::Io},
        {"io_without_code", [] { throw IoError("WebP encoding failed"); }, FailureKind::Io},
        {"filesystem",
         [] {
             // This standard exception is classified by its code just like IoError: the same
             // no_space_on_device gives DiskFull in both rows.
             throw std::filesystem::filesystem_error(
                 "rename", std::make_error_code(std::errc::no_space_on_device));
         },
         FailureKind::DiskFull},
        {"damaged_data",
         [&] {
             // The same type gives different kinds depending on where it occurs: InvalidValueError
             // as the cause of a loading failure means Damaged, while thrown directly it is Other,
             // as in the plain_value row. A loading failure with no cause is also Damaged.
             throw loading(std::make_exception_ptr(InvalidValueError("Premature end of JPEG")));
         },
         FailureKind::Damaged},
        {"damaged_without_cause", [&] { throw loading(nullptr); }, FailureKind::Damaged},
        {"loading_too_large",
         [&] { throw loading(std::make_exception_ptr(PixelLimitError("exceeds the limit"))); },
         FailureKind::PixelLimit},
        {"loading_not_identified",
         [&] { throw loading(std::make_exception_ptr(UnidentifiedImageError("no image"))); },
         FailureKind::Unsupported},
        {"loading_no_permission",
         [&] { throw loading(std::make_exception_ptr(errno_io(std::errc::permission_denied))); },
         FailureKind::NoPermission},
        {"plain_value", [] { throw InvalidValueError("WebP cannot store 20000x10 pixels"); },
         FailureKind::Other},
        {"anything_else", [] { throw std::runtime_error("?"); }, FailureKind::Other},
    };
    for (const Case& c : cases) {
        try {
            c.raise();
            // Reached only when the row returns normally. It records a failure and lets the loop
            // go on, where otherwise the row would pass without checking anything.
            ADD_FAILURE() << c.name << " did not throw";
        } catch (const std::exception& e) {
            // The handler sees just a std::exception reference, so the kind must come from the
            // dynamic type and not from an overload chosen at compile time.
            EXPECT_EQ(failure_kind_of(e), c.expected) << c.name;
            ConversionResult r;
            // The overload taking an exception must agree with failure_kind_of and copy what()
            // unchanged. A fresh record for each row keeps one row's result from masking
            // another's.
            r.mark_failure(e);
            EXPECT_EQ(r.failure_kind, c.expected) << c.name;
            EXPECT_EQ(r.error_message, e.what()) << c.name;
        }
    }
}

TEST(MarkSkipped, KeepsTheSizeTheOutputWouldHaveHad) {
    ConversionResult r;
    // The size is passed separately from the message, so later code can use the number without
    // parsing the text.
    r.mark_skipped("Output would be larger than the source (2048 > 1000 bytes)", 2048);
    EXPECT_EQ(r.status, ProcessingStatus::Skipped);
    EXPECT_EQ(r.failure_kind, FailureKind::OutputLarger);
    EXPECT_EQ(r.larger_output_size, 2048u);
}

TEST(ReductionRate, ShareSavedOfTheOriginal) {
    EXPECT_EQ(reduction_rate(2000, 500), 75.0);
    EXPECT_EQ(reduction_rate(2000, 3000), -50.0);
    EXPECT_EQ(reduction_rate(2000, 2000), 0.0);
    // A zero original would mean dividing by zero, and a negative one has no meaning as a size;
    // both give nullopt instead of a number.
    EXPECT_EQ(reduction_rate(0, 10), std::nullopt);
    EXPECT_EQ(reduction_rate(-1, 10), std::nullopt);
}

TEST(Constants, Tables) {
    EXPECT_EQ(extension_by_output_format(OutputFormat::Jpg), ".jpg");
    EXPECT_EQ(extension_by_output_format(OutputFormat::Png), ".png");
    EXPECT_EQ(extension_by_output_format(OutputFormat::Webp), ".webp");
    // Keep has no extension of its own, so callers must settle on a concrete format before asking.
    EXPECT_THROW(extension_by_output_format(OutputFormat::Keep), std::out_of_range);
    // Matching is exact: lower case with the leading dot. The refused list below has ".JPG" and
    // "jpg", so callers must normalise an extension before asking.
    for (const char* ext : {".jpg", ".jpeg", ".png", ".webp", ".bmp", ".gif", ".tif", ".tiff"})
        EXPECT_TRUE(is_supported_extension(ext)) << ext;
    for (const char* ext :
         {".JPG", ".GIF", ".svg", ".psd", "", "jpg", ".jpe", ".webp ", ".HEIC", ".tif.", ".dib"})
        EXPECT_FALSE(is_supported_extension(ext)) << ext;
    // The dialog's filter and the messages name each extension once, in the table's order.
    const std::string filter = extension_list("*", " ");
    // rfind with position 0 tests for a prefix. The eight fixed extensions must come first and in
    // this order, while anything after them is allowed, so the check does not depend on which
    // optional formats are built in.
    EXPECT_EQ(filter.rfind("*.png *.jpg *.jpeg *.webp *.bmp *.gif *.tif *.tiff", 0), 0u) << filter;
    EXPECT_EQ(
        extension_list("", ", ").rfind(".png, .jpg, .jpeg, .webp, .bmp, .gif, .tif, .tiff", 0), 0u);
    EXPECT_EQ(std::string(readable_formats_text()).rfind("JPEG, PNG, WebP, BMP, GIF, TIFF", 0), 0u);
#ifdef TARNWICK_WITH_HEIF
    // HEIF and AVIF support is a build option, so the same three extensions must be accepted in
    // one build and refused in the other.
    for (const char* ext : {".heic", ".heif", ".avif"})
        EXPECT_TRUE(is_supported_extension(ext)) << ext;
#else
    for (const char* ext : {".heic", ".heif", ".avif"})
        EXPECT_FALSE(is_supported_extension(ext)) << ext;
#endif
    // These lookups go by the stored value text, not the enumeration member. Entries without a
    // fixed number or size, such as "custom" and "original", give nullopt.
    EXPECT_EQ(quality_preset_number("high"), 90);
    EXPECT_EQ(quality_preset_number("custom"), std::nullopt);
    EXPECT_EQ(resolution_preset_dimensions("hd"), (PixelSize{1280, 720}));
    EXPECT_EQ(resolution_preset_dimensions("original"), std::nullopt);
    EXPECT_EQ(CONVERTED_FOLDER_NAME, "converted");
    // The settings table states its default separately from the record, so this must stay equal to
    // the 85 that QualitySettings starts with and that the Recommended preset gives.
    EXPECT_EQ(setting::quality.default_value, 85);
}

}  // namespace
}  // namespace tarnwick
