// SPDX-License-Identifier: GPL-3.0-or-later
// The preview window: its layout, the figures it shows, what a failed preview
// leaves behind, fitting the pictures to the canvases on every resize, turning
// every pixel layout into a picture, and closing. The canvases and the
// figures are found by their object names.
//
// With TARNWICK_SCREENSHOT_DIR set, one more test shows a corpus photo and
// saves the window as preview.png in that folder (run it under xvfb-run).
#include "ui/preview_panel.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include "core/imaging/pixel_convert.h"
#include "core/imaging/resample.h"
#include "core/platform/paths.h"
#include "core/vocabulary/errors.h"
#include "support/qt_environment.h"
#include "support/test_support.h"
#include "support/widget_helpers.h"

namespace tarnwick {
namespace {

using test::find_widget;
using test::TempDir;
using test::wait_until;

ConversionSettings webp_fhd() {
    ConversionSettings settings;
    settings.mode = ProcessMode::Both;
    settings.resolution.preset = ResolutionPreset::Fhd;
    settings.quality = QualitySettings::of(QualityPreset::Recommended, 85);
    settings.output_format = OutputFormat::Webp;
    return settings;
}

PixelSize size_of(const QWidget& widget) { return {widget.width(), widget.height()}; }
PixelSize size_of(const QImage& image) { return {image.width(), image.height()}; }
PixelSize size_of(const RasterImage& image) { return {image.width(), image.height()}; }

// Deleting a window is deferred to the event loop; run that step now.
void run_deferred_deletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

PreviewCanvas* original_of(const PreviewPanel& panel) {
    return find_widget<PreviewCanvas>(&panel, "original_canvas");
}
PreviewCanvas* converted_of(const PreviewPanel& panel) {
    return find_widget<PreviewCanvas>(&panel, "converted_canvas");
}
QString figures_of(const PreviewPanel& panel) {
    return find_widget<QLabel>(&panel, "preview_figures")->text();
}

// Asks for a preview and waits for its outcome: empty when it was shown,
// else the failure's text.
std::string show(PreviewPanel& panel, const fs::path& path, const ConversionSettings& settings) {
    std::optional<QString> outcome;
    const auto connection = QObject::connect(&panel, &PreviewPanel::finished,
                                             [&](const QString& error) { outcome = error; });
    panel.request_preview(path, settings);
    EXPECT_TRUE(wait_until([&] { return !panel.is_computing(); }));
    QObject::disconnect(connection);
    return outcome ? outcome->toStdString() : "<no outcome>";
}

// The message of the Error that making this preview throws, as the preview's
// own rules give it.
template <class Error>
std::string failure_of(const fs::path& path, const ConversionSettings& settings) {
    try {
        create_preview(path, settings);
    } catch (const Error& error) {
        return error.what();
    }
    ADD_FAILURE() << "no such failure for " << path_text(path);
    return "<none>";
}

class PreviewPanelTest : public ::testing::Test {
  protected:
    using StageHook = std::function<void(std::uint64_t id, PreviewWorker::Stage stage)>;

    void SetUp() override {
        PreviewPanel::Seams seams;
        // On the worker's thread: the test's hook of the moment, if any.
        seams.stage_hook = [this](std::uint64_t id, PreviewWorker::Stage stage) {
            StageHook hook;
            {
                std::lock_guard lock(hook_mutex_);
                last_id_seen_ = std::max(last_id_seen_, id);
                hook = on_stage_;
            }
            if (hook) hook(id, stage);
        };
        panel = new PreviewPanel(&owner, std::move(seams));
        panel->show();
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        set_stage_hook(nullptr);
        delete panel.data();
    }

    void set_stage_hook(StageHook hook) {
        std::lock_guard lock(hook_mutex_);
        on_stage_ = std::move(hook);
    }
    // The id of the newest request the worker has started.
    std::uint64_t last_id_seen() {
        std::lock_guard lock(hook_mutex_);
        return last_id_seen_;
    }

    std::string show(const fs::path& path, const ConversionSettings& settings) {
        return tarnwick::show(*panel, path, settings);
    }
    PreviewCanvas* original() const { return original_of(*panel); }
    PreviewCanvas* converted() const { return converted_of(*panel); }
    QString figures() const { return figures_of(*panel); }

    // Every canvas shows its image at the fitted size of its current size.
    void expect_fitted_pictures() {
        ASSERT_NE(panel->result(), nullptr);
        const PreviewResult& result = *panel->result();
        const PreviewCanvas* canvases[2] = {original(), converted()};
        const RasterImage* images[2] = {result.original_image.get(), result.converted_image.get()};
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i == 0 ? "original" : "converted");
            const PixelSize expected = fit_preview_size(size_of(*images[i]), size_of(*canvases[i]));
            EXPECT_EQ(size_of(canvases[i]->picture()), expected);
            EXPECT_EQ(canvases[i]->picture_origin(),
                      QPoint(canvases[i]->width() / 2 - expected.width / 2,
                             canvases[i]->height() / 2 - expected.height / 2));
        }
    }

    TempDir dir;
    QWidget owner;
    QPointer<PreviewPanel> panel;

  private:
    std::mutex hook_mutex_;
    StageHook on_stage_;
    std::uint64_t last_id_seen_ = 0;
};

TEST_F(PreviewPanelTest, StartsEmptyWithItsLayout) {
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("변환 미리보기"));
    EXPECT_TRUE(panel->isWindow());
    EXPECT_EQ(panel->parentWidget(), &owner);
    EXPECT_EQ(panel->size(), QSize(900, 620));
    EXPECT_EQ(panel->minimumSize(), QSize(700, 500));
    EXPECT_EQ(figures(), QStringLiteral("파일을 선택하세요."));
    EXPECT_EQ(panel->result(), nullptr);
    EXPECT_TRUE(original()->picture().isNull());

    const QWidget* left = original();
    const QWidget* right = converted();
    const QPoint left_top = left->mapTo(panel, QPoint(0, 0));
    const QPoint right_top = right->mapTo(panel, QPoint(0, 0));
    EXPECT_EQ(left_top, QPoint(8, 8));
    EXPECT_EQ(right_top.y(), 8);
    EXPECT_EQ(right_top.x() - (left_top.x() + left->width()), 8);  // 4 + 4 between them
    EXPECT_EQ(right_top.x() + right->width(), panel->width() - 8);
    EXPECT_LE(std::abs(left->width() - right->width()), 1);
    EXPECT_GT(left->height(), 400);

    // An empty canvas is the dark background, edge to edge.
    const QImage shot = original()->grab().toImage();
    EXPECT_EQ(shot.pixelColor(0, 0), QColor(0x20, 0x20, 0x20));
    EXPECT_EQ(shot.pixelColor(shot.width() / 2, shot.height() / 2), QColor(0x20, 0x20, 0x20));
}

TEST_F(PreviewPanelTest, ShowsTheFiguresAndFittedPictures) {
    const auto path = dir / "landscape.jpg";
    test::write_image(path, "JPEG", 2400, 1600);

    ASSERT_EQ(show(path, webp_fhd()), "");

    ASSERT_NE(panel->result(), nullptr);
    EXPECT_EQ(figures().toStdString(), preview_info_text(*panel->result()));
    EXPECT_TRUE(
        figures().startsWith(QStringLiteral("파일명: landscape.jpg\n원본 형식: JPG | "
                                            "출력 형식: WEBP\n원본 해상도: "
                                            "2400x1600 | 변환 해상도: 1620x1080\n")))
        << figures().toStdString();
    EXPECT_TRUE(figures().contains(QStringLiteral("적용 화질: 85 |")));
    expect_fitted_pictures();
    // Both are reduced to the same width: the canvases are equally wide.
    EXPECT_LT(original()->picture().width(), 1620);
}

TEST_F(PreviewPanelTest, PictureIsTheLanczosReductionOfTheImage) {
    const auto path = dir / "big.png";
    test::write_image(path, "PNG", 1200, 900);
    ASSERT_EQ(show(path, webp_fhd()), "");
    const PreviewResult& result = *panel->result();
    const PixelSize size = fit_preview_size(size_of(*result.original_image), size_of(*original()));
    const QImage expected =
        to_display_picture(*resize_lanczos(*result.original_image, size.width, size.height));
    EXPECT_EQ(original()->picture(), expected);
}

TEST_F(PreviewPanelTest, SmallImageIsDrawnAtItsOwnSizeCentred) {
    const auto path = dir / "small.png";
    test::write_image(path, "PNG", 200, 150);
    ASSERT_EQ(show(path, webp_fhd()), "");

    PreviewCanvas* canvas = original();
    EXPECT_EQ(size_of(canvas->picture()), (PixelSize{200, 150}));
    const QPoint origin(canvas->width() / 2 - 100, canvas->height() / 2 - 75);
    EXPECT_EQ(canvas->picture_origin(), origin);

    const QImage shot = canvas->grab().toImage().convertToFormat(QImage::Format_RGB888);
    const RasterImage& image = *panel->result()->original_image;
    for (const QPoint p : {QPoint(0, 0), QPoint(199, 149), QPoint(57, 91)}) {
        const std::uint8_t* px = image.row(p.y()) + p.x() * 3;
        EXPECT_EQ(shot.pixelColor(origin + p), QColor(px[0], px[1], px[2]))
            << p.x() << "," << p.y();
    }
    EXPECT_EQ(shot.pixelColor(origin + QPoint(-1, -1)), QColor(0x20, 0x20, 0x20));
    EXPECT_EQ(shot.pixelColor(origin + QPoint(200, 150)), QColor(0x20, 0x20, 0x20));
}

TEST_F(PreviewPanelTest, ResizingRedrawsBothHalves) {
    const auto path = dir / "photo.jpg";
    test::write_image(path, "JPEG", 3000, 2000);
    ASSERT_EQ(show(path, webp_fhd()), "");
    const QImage before = converted()->picture();

    for (const QSize size : {QSize(1400, 900), QSize(700, 500), QSize(1000, 980)}) {
        SCOPED_TRACE(size.width());
        panel->resize(size);
        QCoreApplication::processEvents();
        ASSERT_EQ(panel->size(), size);
        ASSERT_TRUE(wait_until([&] { return !panel->is_computing(); }));
        expect_fitted_pictures();
    }
    EXPECT_NE(size_of(converted()->picture()), size_of(before));
}

TEST_F(PreviewPanelTest, FailedPreviewKeepsWhatWasShownButNoResult) {
    const auto good = dir / "good.jpg";
    test::write_image(good, "JPEG", 640, 480);
    ASSERT_EQ(show(good, webp_fhd()), "");
    const QString shown = figures();
    const qint64 left_key = original()->picture().cacheKey();
    const qint64 right_key = converted()->picture().cacheKey();

    const auto broken = dir / "truncated_half.jpg";
    const auto bytes = test::encode_as(*test::make_gradient(PixelLayout::Rgb, 300, 300), "JPEG");
    test::write_file(broken,
                     std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2));
    // The loader's own message, and the panel holds nothing.
    const std::string broken_failure = failure_of<ImageLoadError>(broken, webp_fhd());
    EXPECT_EQ(show(broken, webp_fhd()), broken_failure);
    EXPECT_EQ(panel->result(), nullptr);
    EXPECT_EQ(figures(), shown);
    EXPECT_EQ(original()->picture().cacheKey(), left_key);
    EXPECT_EQ(converted()->picture().cacheKey(), right_key);

    const std::string gif_failure = failure_of<IoError>(dir / "scan.gif", webp_fhd());
    EXPECT_EQ(show(dir / "scan.gif", webp_fhd()), gif_failure);
    EXPECT_EQ(panel->result(), nullptr);

    // With no result, a resize draws nothing new.
    panel->resize(1200, 800);
    QCoreApplication::processEvents();
    EXPECT_EQ(original()->picture().cacheKey(), left_key);

    ASSERT_EQ(show(good, webp_fhd()), "");
    EXPECT_NE(panel->result(), nullptr);
    expect_fitted_pictures();
}

TEST_F(PreviewPanelTest, DeletedFileGivesNotFoundOnTheNextRefresh) {
    const auto path = dir / "photo.jpg";
    test::write_image(path, "JPEG", 800, 600);
    ASSERT_EQ(show(path, webp_fhd()), "");
    const QString shown = figures();
    fs::remove(path);

    ConversionSettings changed = webp_fhd();
    changed.output_format = OutputFormat::Png;
    EXPECT_EQ(show(path, changed), "Image file not found: " + path_text(path));
    EXPECT_EQ(panel->result(), nullptr);
    EXPECT_EQ(figures(), shown);
}

TEST_F(PreviewPanelTest, EveryRefreshShowsTheLatestSettings) {
    const auto path = dir / "photo.png";
    test::write_image(path, "PNG", 1000, 800, PixelLayout::Rgba);
    const OutputFormat formats[] = {OutputFormat::Jpg, OutputFormat::Png, OutputFormat::Webp,
                                    OutputFormat::Keep};
    for (const OutputFormat format : formats) {
        ConversionSettings settings = webp_fhd();
        settings.output_format = format;
        ASSERT_EQ(show(path, settings), "");
        const PreviewResult fresh = create_preview(path, settings);
        EXPECT_EQ(figures().toStdString(), preview_info_text(fresh));
        expect_fitted_pictures();
    }
    // The right-hand picture follows the output layout: flattened for JPEG.
    ConversionSettings jpeg = webp_fhd();
    jpeg.output_format = OutputFormat::Jpg;
    ASSERT_EQ(show(path, jpeg), "");
    EXPECT_FALSE(converted()->picture().hasAlphaChannel());
    EXPECT_TRUE(original()->picture().hasAlphaChannel());
}

// In quality mode an RGB WebP source at its own size is its own output.
TEST_F(PreviewPanelTest, SourceKeptByTheTransformationShowsOnBothCanvases) {
    const auto path = dir / "photo.webp";
    test::write_image(path, "WEBP", 1500, 1000);
    ConversionSettings quality_only = webp_fhd();
    quality_only.mode = ProcessMode::Quality;
    ASSERT_EQ(show(path, quality_only), "");
    ASSERT_EQ(panel->result()->converted_image, panel->result()->original_image);
    expect_fitted_pictures();
    const QImage& left = original()->picture();
    const QImage& right = converted()->picture();
    ASSERT_EQ(original()->size(), converted()->size());
    EXPECT_EQ(left, right);
    EXPECT_TRUE(figures().contains(QStringLiteral("변환 해상도: 1500x1000\n")));
}

// An outcome already on its way to the window when a newer request comes is
// never drawn: the worker is held just before it delivers the first one
// until the second has been asked for.
TEST_F(PreviewPanelTest, OvertakenOutcomeIsNeverDrawn) {
    test::write_image(dir / "first.png", "PNG", 800, 600);
    test::write_image(dir / "second.jpg", "JPEG", 400, 300);
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, open = false;
    set_stage_hook([&](std::uint64_t id, PreviewWorker::Stage stage) {
        if (id != 1 || stage != PreviewWorker::Stage::Delivering) return;
        std::unique_lock lock(mutex);
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
    });
    std::vector<QString> finished;
    QObject::connect(panel, &PreviewPanel::finished,
                     [&](const QString& error) { finished.push_back(error); });

    panel->request_preview(dir / "first.png", webp_fhd());
    EXPECT_TRUE(panel->is_computing());
    EXPECT_EQ(figures(), QStringLiteral("계산 중…"));
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return held; });
    }
    panel->request_preview(dir / "second.jpg", webp_fhd());
    {
        std::lock_guard lock(mutex);
        open = true;
    }
    changed.notify_all();
    ASSERT_TRUE(wait_until([&] { return !panel->is_computing(); }));
    ASSERT_NE(panel->result(), nullptr);
    EXPECT_EQ(panel->result()->path, dir / "second.jpg");
    EXPECT_EQ(finished, (std::vector<QString>{""}));
    EXPECT_TRUE(figures().startsWith(QStringLiteral("파일명: second.jpg\n")));
    // Whatever may still be queued for the first request changes nothing.
    QCoreApplication::processEvents();
    EXPECT_EQ(panel->result()->path, dir / "second.jpg");
    EXPECT_EQ(finished.size(), 1u);
    set_stage_hook(nullptr);
}

// The original's picture is drawn before the figures are ready, fitted as the
// whole image would be though it comes from a reduced decode; the converted
// canvas, which showed another file, is emptied meanwhile.
TEST_F(PreviewPanelTest, OriginalIsDrawnFirstAndTheOtherFilesPictureGoes) {
    test::write_image(dir / "first.png", "PNG", 300, 200);
    test::write_image(dir / "large.jpg", "JPEG", 3001, 1999);
    ASSERT_EQ(show(dir / "first.png", webp_fhd()), "");
    ASSERT_FALSE(converted()->picture().isNull());

    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, open = false;
    // Nothing is on its way now: the next request is the one for large.jpg.
    ASSERT_FALSE(panel->is_computing());
    const std::uint64_t next = last_id_seen() + 1;
    set_stage_hook([&](std::uint64_t id, PreviewWorker::Stage stage) {
        if (id != next || stage != PreviewWorker::Stage::OriginalShown) return;
        std::unique_lock lock(mutex);
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
    });
    const QImage before = original()->picture();
    panel->request_preview(dir / "large.jpg", webp_fhd());
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return held; });
    }
    // The early outcome was posted before the worker stopped at the gate.
    QCoreApplication::processEvents();
    const PixelSize shown = fit_preview_size({3001, 1999}, size_of(*original()));
    EXPECT_EQ(size_of(original()->picture()), shown);
    EXPECT_NE(original()->picture(), before);
    EXPECT_TRUE(converted()->picture().isNull());
    EXPECT_TRUE(panel->is_computing());
    EXPECT_EQ(figures(), QStringLiteral("계산 중…"));
    {
        std::lock_guard lock(mutex);
        open = true;
    }
    changed.notify_all();
    ASSERT_TRUE(wait_until([&] { return !panel->is_computing(); }));
    set_stage_hook(nullptr);
    ASSERT_NE(panel->result(), nullptr);
    EXPECT_EQ(panel->result()->original_resolution, (PixelSize{3001, 1999}));
    EXPECT_EQ(size_of(original()->picture()), shown);
    EXPECT_FALSE(converted()->picture().isNull());
    EXPECT_TRUE(figures().startsWith(QStringLiteral("파일명: large.jpg\n")));
}

TEST_F(PreviewPanelTest, CloseReleasesTheResultAndDestroysTheWindow) {
    const auto path = dir / "photo.jpg";
    test::write_image(path, "JPEG", 400, 300);
    ASSERT_EQ(show(path, webp_fhd()), "");
    std::weak_ptr<RasterImage> original = panel->result()->original_image;
    std::weak_ptr<RasterImage> converted = panel->result()->converted_image;

    panel->close();
    EXPECT_TRUE(original.expired());
    EXPECT_TRUE(converted.expired());
    run_deferred_deletes();
    EXPECT_TRUE(panel.isNull());
}

TEST_F(PreviewPanelTest, WindowManagerCloseReleasesTheResultToo) {
    const auto path = dir / "photo.jpg";
    test::write_image(path, "JPEG", 400, 300);
    ASSERT_EQ(show(path, webp_fhd()), "");
    std::weak_ptr<RasterImage> original = panel->result()->original_image;

    panel->windowHandle()->close();  // as the title bar's close button does
    EXPECT_TRUE(original.expired());
    run_deferred_deletes();
    EXPECT_TRUE(panel.isNull());
}

// ---------------------------------------------------------------- pictures

TEST(DisplayPicture, EveryLayoutKeepsItsPixels) {
    struct Case {
        PixelLayout layout;
        QImage::Format format;
    };
    const Case cases[] = {
        {PixelLayout::Rgb, QImage::Format_RGB888},
        {PixelLayout::Rgba, QImage::Format_RGBA8888},
        {PixelLayout::Grey, QImage::Format_Grayscale8},
        {PixelLayout::GreyAlpha, QImage::Format_RGBA8888},
        {PixelLayout::Cmyk, QImage::Format_RGB888},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(layout_name(c.layout)));
        const auto image = test::make_gradient(c.layout, 37, 23);  // odd width: row padding
        const QImage picture = to_display_picture(*image);
        ASSERT_EQ(picture.format(), c.format);
        ASSERT_EQ(size_of(picture), (PixelSize{37, 23}));
        ImagePtr expected = image;
        if (c.layout == PixelLayout::GreyAlpha)
            expected = convert_layout(*image, PixelLayout::Rgba);
        if (c.layout == PixelLayout::Cmyk) expected = convert_layout(*image, PixelLayout::Rgb);
        for (int y = 0; y < 23; y += 11) {
            EXPECT_EQ(std::memcmp(picture.constScanLine(y), expected->row(y), expected->stride()),
                      0)
                << "row " << y;
        }
    }
}

TEST(DisplayPicture, PaletteWithTransparencyKeepsItsAlpha) {
    auto image = test::make_gradient(PixelLayout::Palette, 16, 4);
    image->palette()[image->data()[0]].a = 0;
    image->metadata()["transparency"] = "";
    const QImage picture = to_display_picture(*image);
    ASSERT_EQ(picture.format(), QImage::Format_RGBA8888);
    EXPECT_EQ(picture.pixelColor(0, 0).alpha(), 0);

    image->metadata().erase("transparency");
    EXPECT_EQ(to_display_picture(*image).format(), QImage::Format_RGB888);
}

TEST(DisplayPicture, ReleasedImageGivesNoPicture) {
    auto image = test::make_gradient(PixelLayout::Rgb, 4, 4);
    image->release();
    EXPECT_TRUE(to_display_picture(*image).isNull());
}

// ---------------------------------------------------------------- screenshot

// Shows a real photo and saves the window; registered only when
// TARNWICK_SCREENSHOT_DIR names the folder for it.
class PreviewScreenshot : public ::testing::Test {
  public:
    void TestBody() override {
        const fs::path corpus = test::corpus_folder();
        const fs::path photo = corpus / "Elephants_5640x3172.jpg";
        ASSERT_TRUE(fs::exists(photo)) << "fetch the corpus into " << path_text(corpus);
        const fs::path out_dir = std::getenv("TARNWICK_SCREENSHOT_DIR");
        fs::create_directories(out_dir);

        QWidget owner;
        auto* panel = new PreviewPanel(&owner);
        panel->show();
        ASSERT_EQ(show(*panel, photo, webp_fhd()), "");
        const QImage saved = save_and_reload(*panel, out_dir / "preview.png");
        // The middle of each canvas shows the photo, not the dark background.
        for (const PreviewCanvas* canvas : {original_of(*panel), converted_of(*panel)}) {
            const QPoint centre = canvas->mapTo(panel, canvas->rect().center());
            EXPECT_NE(saved.pixelColor(centre), QColor(0x20, 0x20, 0x20));
        }
        EXPECT_EQ(saved.pixelColor(original_of(*panel)->mapTo(panel, QPoint(1, 1))),
                  QColor(0x20, 0x20, 0x20));

        // A picture with transparent parts: a checkerboard on the left, and
        // the JPEG output flattened onto white on the right.
        const fs::path transparent = corpus / "Arc-Colors-Transparent-Wallpaper.png";
        if (fs::exists(transparent)) {
            ConversionSettings jpeg = webp_fhd();
            jpeg.output_format = OutputFormat::Jpg;
            ASSERT_EQ(show(*panel, transparent, jpeg), "");
            const QImage shot = save_and_reload(*panel, out_dir / "preview_transparent.png");
            const PreviewCanvas* left = original_of(*panel);
            const QRect area(left->mapTo(panel, left->picture_origin()), left->picture().size());
            int checker = 0;
            for (int y = area.top(); y <= area.bottom(); y += 3)
                for (int x = area.left(); x <= area.right(); x += 3)
                    if (shot.pixelColor(x, y) == QColor(0x5a, 0x5a, 0x5a)) ++checker;
            EXPECT_GT(checker, 0);
        }
        panel->close();
    }

  private:
    static QImage save_and_reload(PreviewPanel& panel, const fs::path& file) {
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
        const QString name = QString::fromStdString(path_text(file));
        EXPECT_TRUE(panel.grab().toImage().save(name, "PNG"));
        const QImage saved(name);
        EXPECT_FALSE(saved.isNull());
        EXPECT_EQ(saved.size(), panel.size() * panel.devicePixelRatio());
        return saved;
    }
};

[[maybe_unused]] const bool screenshot_registered = [] {
    const char* dir = std::getenv("TARNWICK_SCREENSHOT_DIR");
    if (!dir || !*dir) return false;
    ::testing::RegisterTest("PreviewScreenshot", "SavesTheWindowShowingAPhoto", nullptr, nullptr,
                            __FILE__, __LINE__,
                            []() -> PreviewScreenshot* { return new PreviewScreenshot; });
    return true;
}();

}  // namespace
}  // namespace tarnwick
