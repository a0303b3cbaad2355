// SPDX-License-Identifier: GPL-3.0-or-later
// The preview window: its layout, the figures and labels it shows, the
// comparison's zoom (steps, the spot under the cursor), pan, split line and
// side-by-side state, the result shown from its decoded bytes, the pictures
// before the figures, what a failed file shows, turning every pixel layout
// into a picture, and closing (Esc too). The widgets are found by their
// object names; the user's wheel, drags and keys are sent as events.
//
// With TARNWICK_SCREENSHOT_DIR set, one more test shows a corpus photo at
// 100 % and saves the window as preview.png in that folder (run it under
// xvfb-run; TARNWICK_SCREENSHOT_HOLD_MS keeps each view on the screen that
// long, for a screenshot of the whole display).
#include "ui/preview_panel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPoint>
#include <QPointer>
#include <QPushButton>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include "core/imaging/pixel_convert.h"
#include "core/imaging/resample.h"
#include "core/platform/paths.h"
#include "core/vocabulary/errors.h"
#include "support/gate.h"
#include "support/qt_environment.h"
#include "support/test_support.h"
#include "support/widget_helpers.h"
#include "ui/settings_model.h"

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

PixelSize size_of(const QImage& image) { return {image.width(), image.height()}; }
PixelSize size_of(const RasterImage& image) { return {image.width(), image.height()}; }
PixelSize size_of(const QSize& size) { return {size.width(), size.height()}; }
PixelSize size_of(const QSizeF& size) {
    return {static_cast<int>(std::lround(size.width())),
            static_cast<int>(std::lround(size.height()))};
}

// Deleting a window is deferred to the event loop; run that step now.
void run_deferred_deletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

ComparisonView* view_of(const PreviewPanel& panel) {
    return find_widget<ComparisonView>(&panel, "comparison_view");
}
QString text_of(const QWidget& parent, const char* name) {
    return find_widget<QLabel>(&parent, name)->text();
}
QString figures_of(const PreviewPanel& panel) { return text_of(panel, "preview_figures"); }

// Whether a side's picture is `image` itself, sharing its pixels.
bool shows(const ComparisonView& view, int side, const ImagePtr& image) {
    const auto& levels = view.picture(side);
    return !levels.empty() && image && levels[0].constBits() == image->data();
}

// Whether a picture's pixels are exactly an RGB image's.
bool same_pixels(const QImage& picture, const RasterImage& image) {
    if (size_of(picture) != size_of(image) || picture.format() != QImage::Format_RGB888)
        return false;
    for (int y = 0; y < image.height(); ++y)
        if (std::memcmp(picture.constScanLine(y), image.row(y), image.stride()) != 0) return false;
    return true;
}

// ---- the user's hands
void send_wheel(QWidget* widget, QPointF at, int angle) {
    QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}
void send_mouse(QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButton button,
                Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}
void drag(QWidget* widget, QPointF from, QPointF to) {
    send_mouse(widget, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= 4; ++i)
        send_mouse(widget, QEvent::MouseMove, from + (to - from) * (i / 4.0), Qt::NoButton,
                   Qt::LeftButton);
    send_mouse(widget, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}
// A key pressed in `widget`, delivered as Qt does: first offered as a
// ShortcutOverride, which the widget or a parent may claim from the shortcuts
// of any window; then pressed. Returns whether it was claimed.
bool press_key(QWidget* widget, int key) {
    QKeyEvent claim(QEvent::ShortcutOverride, key, Qt::NoModifier);
    claim.ignore();
    QApplication::sendEvent(widget, &claim);
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    return claim.isAccepted();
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
        // On the worker's threads: the test's hook of the moment, if any.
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
    ComparisonView* view() const { return view_of(*panel); }
    QString figures() const { return figures_of(*panel); }
    QString label(int side) const {
        return text_of(*view(),
                       side == ComparisonView::Original ? "original_label" : "result_label");
    }
    QString zoom_shown() const { return text_of(*panel, "zoom_label"); }
    QPushButton* button(const char* name) const { return find_widget<QPushButton>(panel, name); }
    QPointF middle() const { return QRectF(view()->rect()).center(); }

    // Fitted, each side's frame is the fitted size of its area, centred.
    void expect_fitted() {
        ASSERT_TRUE(view()->is_fit());
        const PixelSize frame = size_of(view()->frame());
        for (int side = 0; side < 2; ++side) {
            SCOPED_TRACE(side);
            const QRect area = view()->area(side);
            const PixelSize expected = fit_preview_size(frame, size_of(area.size()));
            const QRectF rect = view()->frame_rect(side);
            EXPECT_EQ(size_of(rect.size()), expected);
            EXPECT_EQ(rect.topLeft(), QPointF(area.x() + area.width() / 2 - expected.width / 2,
                                              area.y() + area.height() / 2 - expected.height / 2));
        }
        EXPECT_EQ(zoom_shown().toStdString(), zoom_text(view()->zoom()));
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
    EXPECT_TRUE(view()->picture(ComparisonView::Original).empty());
    EXPECT_TRUE(view()->picture(ComparisonView::Result).empty());
    EXPECT_TRUE(view()->is_fit());
    EXPECT_FALSE(view()->side_by_side());
    EXPECT_DOUBLE_EQ(view()->split(), 0.5);
    EXPECT_EQ(button("fit_button")->text(), QStringLiteral("맞춤"));
    EXPECT_EQ(button("actual_size_button")->text(), QStringLiteral("100%"));
    EXPECT_EQ(button("side_by_side_button")->text(), QStringLiteral("나란히 보기"));
    EXPECT_TRUE(button("side_by_side_button")->isCheckable());
    EXPECT_TRUE(find_widget<QLabel>(view(), "original_label")->isHidden());
    EXPECT_TRUE(find_widget<QLabel>(view(), "result_label")->isHidden());

    // The comparison fills the window's width within its margin, and most of its height.
    EXPECT_EQ(view()->mapTo(panel, QPoint(0, 0)), QPoint(8, 8));
    EXPECT_EQ(view()->width(), panel->width() - 16);
    EXPECT_GT(view()->height(), 400);

    // An empty comparison is the dark background, edge to edge, with the split line.
    const QImage shot = view()->grab().toImage();
    EXPECT_EQ(shot.pixelColor(0, 0), QColor(0x20, 0x20, 0x20));
    EXPECT_EQ(shot.pixelColor(shot.width() / 4, shot.height() / 4), QColor(0x20, 0x20, 0x20));
    EXPECT_EQ(shot.pixelColor(view()->split_x(), 5), QColor(0xf0, 0xf0, 0xf0));
}

TEST_F(PreviewPanelTest, ShowsTheFiguresTheLabelsAndBothPicturesFitted) {
    const auto path = dir / "landscape.jpg";
    test::write_image(path, "JPEG", 2400, 1600);

    ASSERT_EQ(show(path, webp_fhd()), "");

    ASSERT_NE(panel->result(), nullptr);
    const PreviewResult& result = *panel->result();
    EXPECT_EQ(figures().toStdString(), preview_info_text(result));
    EXPECT_TRUE(
        figures().startsWith(QStringLiteral("파일명: landscape.jpg\n원본 형식: JPG | "
                                            "출력 형식: WEBP\n원본 해상도: "
                                            "2400x1600 | 변환 해상도: 1620x1080\n")))
        << figures().toStdString();
    EXPECT_TRUE(figures().contains(QStringLiteral("적용 화질: 85 |")));

    EXPECT_EQ(label(ComparisonView::Original).toStdString(),
              "원본 " + format_file_size(static_cast<std::int64_t>(fs::file_size(path))));
    EXPECT_EQ(label(ComparisonView::Result).toStdString(),
              "결과 WEBP 85 · " + format_file_size(result.estimated_output_size));

    // One grid for both: the result's pixels; the original is drawn onto it.
    EXPECT_EQ(size_of(view()->frame()), (PixelSize{1620, 1080}));
    EXPECT_TRUE(shows(*view(), ComparisonView::Original, result.original_image));
    EXPECT_TRUE(shows(*view(), ComparisonView::Result, result.decoded_image));
    expect_fitted();
    EXPECT_LT(view()->zoom(), 1.0);
}

// Each notch of the wheel takes the next zoom step, and the spot under the
// cursor stays under it; the ends hold, and the zoom shown follows.
TEST_F(PreviewPanelTest, WheelZoomsInStepsAroundTheCursor) {
    const auto path = dir / "landscape.jpg";
    test::write_image(path, "JPEG", 2400, 1600);
    ASSERT_EQ(show(path, webp_fhd()), "");
    const double fitted = view()->zoom();
    const QPointF cursor = middle() + QPointF(120, 60);
    // From fit, the next step up; the picture still narrower than the view stays centred.
    send_wheel(view(), cursor, 120);
    EXPECT_EQ(view()->zoom(), next_zoom_step(fitted, 1));
    EXPECT_FALSE(view()->is_fit());
    button("actual_size_button")->click();

    // Larger than the view, the spot under the cursor stays under it.
    std::vector<double> zooms{1.0};
    for (int notch = 0; notch < 7; ++notch) {
        SCOPED_TRACE(notch);
        const QPointF spot = view()->frame_point_at(cursor);
        send_wheel(view(), cursor, 120);
        zooms.push_back(view()->zoom());
        const QPointF after = view()->frame_point_at(cursor);
        EXPECT_NEAR(after.x(), spot.x(), 1.0);
        EXPECT_NEAR(after.y(), spot.y(), 1.0);
        EXPECT_EQ(zoom_shown().toStdString(), zoom_text(view()->zoom()));
    }
    EXPECT_EQ(zooms.back(), MAX_ZOOM);
    EXPECT_EQ(zoom_shown(), QStringLiteral("800%"));
    for (std::size_t i = 1; i < zooms.size(); ++i) {
        EXPECT_EQ(zooms[i], next_zoom_step(zooms[i - 1], 1)) << i;
    }

    // Half a notch at a time, as a touchpad sends it: one step per notch.
    send_wheel(view(), cursor, -60);
    EXPECT_EQ(view()->zoom(), MAX_ZOOM);
    send_wheel(view(), cursor, -60);
    EXPECT_EQ(view()->zoom(), 6.0);

    // All the way out: an eighth, the frame then smaller than the view and centred.
    send_wheel(view(), cursor, -120 * 30);
    EXPECT_EQ(view()->zoom(), MIN_ZOOM);
    EXPECT_EQ(zoom_shown(), QStringLiteral("12.5%"));
    const QRectF rect = view()->frame_rect(ComparisonView::Original);
    EXPECT_NEAR(rect.center().x(), middle().x(), 1.0);
    EXPECT_NEAR(rect.width(), 1620 / 8.0, 1e-6);
}

TEST_F(PreviewPanelTest, FitAndHundredPercent) {
    const auto path = dir / "landscape.jpg";
    test::write_image(path, "JPEG", 2400, 1600);
    ASSERT_EQ(show(path, webp_fhd()), "");

    button("actual_size_button")->click();
    EXPECT_FALSE(view()->is_fit());
    EXPECT_EQ(view()->zoom(), 1.0);
    EXPECT_EQ(zoom_shown(), QStringLiteral("100%"));
    const QRectF rect = view()->frame_rect(ComparisonView::Result);
    EXPECT_EQ(rect.size(), QSizeF(1620, 1080));
    // Whole pixels, centred on the middle of the picture.
    EXPECT_EQ(rect.x(), std::round(rect.x()));
    // (The fitted picture sits on whole pixels: its middle is within a pixel and a half.)
    EXPECT_NEAR(view()->centre().x(), 810, 1.5);
    EXPECT_NEAR(view()->centre().y(), 540, 1.5);

    button("fit_button")->click();
    expect_fitted();

    // A double-click goes to 100 % at the spot clicked, and back to fit.
    const QPointF at = middle() + QPointF(-150, 40);
    const QPointF spot = view()->frame_point_at(at);
    send_mouse(view(), QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(view()->zoom(), 1.0);
    EXPECT_NEAR(view()->frame_point_at(at).x(), spot.x(), 1.0);
    EXPECT_NEAR(view()->frame_point_at(at).y(), spot.y(), 1.0);
    send_mouse(view(), QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
    expect_fitted();
}

// Dragging moves both pictures together, split or side by side, and no
// further than their edges.
TEST_F(PreviewPanelTest, DraggingPansBothSidesTogether) {
    const auto path = dir / "landscape.jpg";
    test::write_image(path, "JPEG", 2400, 1600);
    ASSERT_EQ(show(path, webp_fhd()), "");

    // Fitted, the whole picture is in view: there is nothing to pan.
    const QRectF fitted = view()->frame_rect(ComparisonView::Original);
    drag(view(), middle() + QPointF(100, 0), middle() + QPointF(40, -30));
    EXPECT_EQ(view()->frame_rect(ComparisonView::Original), fitted);

    for (const bool side_by_side : {false, true}) {
        SCOPED_TRACE(side_by_side ? "side by side" : "split");
        view()->set_side_by_side(side_by_side);
        view()->zoom_to(1.0);
        const QPointF centre = view()->centre();
        const QRectF before[2] = {view()->frame_rect(0), view()->frame_rect(1)};
        // Away from the split line, which a press near it would take instead.
        const QPointF from = middle() + QPointF(-150, 20);
        drag(view(), from, from + QPointF(-60, -40));
        EXPECT_NEAR(view()->centre().x(), centre.x() + 60, 1e-6);
        EXPECT_NEAR(view()->centre().y(), centre.y() + 40, 1e-6);
        for (int side = 0; side < 2; ++side) {
            EXPECT_EQ(view()->frame_rect(side).topLeft(),
                      before[side].topLeft() + QPointF(-60, -40))
                << side;
        }
        EXPECT_DOUBLE_EQ(view()->split(), 0.5);

        // Far beyond the corner: the picture's corner stops at the view's.
        drag(view(), from, from + QPointF(5000, 5000));
        for (int side = 0; side < 2; ++side) {
            EXPECT_EQ(view()->frame_rect(side).topLeft(), QPointF(view()->area(side).topLeft()))
                << side;
        }
        EXPECT_NEAR(view()->centre().x(), view()->area(0).width() / 2.0, 1.0);
    }
}

// The line is dragged anywhere across the view and no further; it stays where
// the user left it when a new preview comes, as do the zoom and the spot.
TEST_F(PreviewPanelTest, SplitLineIsDraggedClampedAndKeptAcrossRefreshes) {
    const auto path = dir / "landscape.jpg";
    test::write_image(path, "JPEG", 2400, 1600);
    ASSERT_EQ(show(path, webp_fhd()), "");
    const double width = view()->width();
    const double y = view()->height() / 2.0;

    drag(view(), QPointF(view()->split_x() + 3, y), QPointF(200, y));
    EXPECT_NEAR(view()->split(), 200 / width, 1e-9);
    EXPECT_EQ(view()->split_x(), 200);
    EXPECT_TRUE(view()->is_fit());  // the line moved, not the pictures

    drag(view(), QPointF(200, y), QPointF(width + 300, y));
    EXPECT_DOUBLE_EQ(view()->split(), 1.0);
    drag(view(), QPointF(width - 2, y), QPointF(-80, y));
    EXPECT_DOUBLE_EQ(view()->split(), 0.0);
    const struct {
        double asked, held;
    } cases[] = {{0.3, 0.3}, {-0.5, 0.0}, {1.7, 1.0}, {0.75, 0.75}};
    for (const auto& c : cases) {
        view()->set_split(c.asked);
        EXPECT_DOUBLE_EQ(view()->split(), c.held) << c.asked;
    }

    view()->zoom_to(2.0, middle() + QPointF(50, 20));
    const QPointF centre = view()->centre();
    ConversionSettings lower = webp_fhd();
    lower.quality = QualitySettings::of(QualityPreset::Low, 85);
    ASSERT_EQ(show(path, lower), "");
    EXPECT_DOUBLE_EQ(view()->split(), 0.75);
    EXPECT_EQ(view()->zoom(), 2.0);
    EXPECT_EQ(view()->centre(), centre);
    EXPECT_TRUE(label(ComparisonView::Result).startsWith(QStringLiteral("결과 WEBP 75 · ")));

    // Another file keeps the view too; resizing keeps the line's share.
    const auto other = dir / "other.png";
    test::write_image(other, "PNG", 900, 700);
    ASSERT_EQ(show(other, webp_fhd()), "");
    EXPECT_DOUBLE_EQ(view()->split(), 0.75);
    EXPECT_EQ(view()->zoom(), 2.0);
    panel->resize(1200, 800);
    QCoreApplication::processEvents();
    EXPECT_EQ(view()->split_x(), static_cast<int>(std::lround(0.75 * view()->width())));
}

// Split, the original is left of the line and the result right of it: a
// transparent PNG shows its checkerboard on the left and the JPEG output's
// white on the right.
TEST_F(PreviewPanelTest, TheLineDividesTheOriginalFromTheResult) {
    const auto path = dir / "clear.png";
    test::write_file(path,
                     test::encode_as(*RasterImage::create(PixelLayout::Rgba, 600, 400), "PNG"));
    ConversionSettings jpeg = webp_fhd();
    jpeg.output_format = OutputFormat::Jpg;
    ASSERT_EQ(show(path, jpeg), "");
    view()->set_split(0.4);
    const QImage shot = view()->grab().toImage();
    const QRectF frame = view()->frame_rect(ComparisonView::Original);
    const int y = static_cast<int>(frame.center().y()) + 30;  // below the line's handle
    const int line = view()->split_x();
    int checker = 0;
    for (int x = static_cast<int>(frame.left()) + 1; x < line - 2; ++x) {
        const QColor c = shot.pixelColor(x, y);
        checker += c == QColor(0x5a, 0x5a, 0x5a) || c == QColor(0x3c, 0x3c, 0x3c);
    }
    EXPECT_EQ(checker, line - 3 - static_cast<int>(frame.left()));
    for (int x = line + 2; x < static_cast<int>(frame.right()) - 1; x += 7)
        EXPECT_EQ(shot.pixelColor(x, y), QColor(Qt::white)) << x;
}

// Side by side, each half shows its picture at the same zoom and the same
// spot, with its label; the toggle goes back to the split.
TEST_F(PreviewPanelTest, SideBySideShowsTheSameSpotInEachHalf) {
    const auto path = dir / "landscape.jpg";
    test::write_image(path, "JPEG", 2400, 1600);
    ASSERT_EQ(show(path, webp_fhd()), "");
    QPushButton* toggle = button("side_by_side_button");

    toggle->click();
    ASSERT_TRUE(view()->side_by_side());
    const QRect left = view()->area(ComparisonView::Original);
    const QRect right = view()->area(ComparisonView::Result);
    EXPECT_EQ(left.width(), right.width());
    EXPECT_EQ(left.left(), 0);
    EXPECT_EQ(right.right(), view()->width() - 1);
    EXPECT_GT(right.left(), left.right());
    expect_fitted();
    EXPECT_TRUE(left.contains(find_widget<QLabel>(view(), "original_label")->geometry()));
    EXPECT_TRUE(right.contains(find_widget<QLabel>(view(), "result_label")->geometry()));

    const QPointF at = QPointF(left.center()) + QPointF(30, -20);
    send_wheel(view(), at, 2 * 120);
    const QRectF in_left = view()->frame_rect(ComparisonView::Original);
    const QRectF in_right = view()->frame_rect(ComparisonView::Result);
    EXPECT_EQ(in_left.size(), in_right.size());
    EXPECT_EQ(in_left.topLeft() - QPointF(left.topLeft()),
              in_right.topLeft() - QPointF(right.topLeft()));
    // The same spot under the same place in the other half.
    const QPointF mirrored = at + QPointF(right.left() - left.left(), 0);
    EXPECT_NEAR(view()->frame_point_at(mirrored).x(), view()->frame_point_at(at).x(), 1e-6);

    const double zoom = view()->zoom();
    toggle->click();
    EXPECT_FALSE(view()->side_by_side());
    EXPECT_EQ(view()->area(ComparisonView::Original), view()->rect());
    EXPECT_EQ(view()->area(ComparisonView::Result), view()->rect());
    EXPECT_EQ(view()->zoom(), zoom);
}

// At 100 % the result's side shows the encoded bytes decoded again: for a
// lossy format pixels the encoder was given are not what shows; for PNG
// they are, to the last one.
TEST_F(PreviewPanelTest, HundredPercentShowsTheDecodedBytes) {
    const auto path = dir / "noise.png";
    test::write_file(path, test::encode_as(*test::make_noise(PixelLayout::Rgb, 300, 200), "PNG"));
    struct Case {
        const char* name;
        OutputFormat format;
        bool lossy;
    } cases[] = {{"webp", OutputFormat::Webp, true},
                 {"jpg", OutputFormat::Jpg, true},
                 {"png", OutputFormat::Png, false}};
    view()->set_split(0.0);  // the whole view shows the result
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConversionSettings settings = webp_fhd();
        settings.mode = ProcessMode::Quality;
        settings.quality = QualitySettings::of(QualityPreset::Low, 85);
        settings.output_format = c.format;
        ASSERT_EQ(show(path, settings), "");
        button("actual_size_button")->click();
        const PreviewResult& result = *panel->result();
        const ImagePtr decoded = convert_layout(*result.decoded_image, PixelLayout::Rgb);
        const RasterImage& given = *result.converted_image;
        const QImage shot = view()->grab().toImage();
        const QPoint origin = view()->frame_rect(ComparisonView::Result).topLeft().toPoint();
        int differing = 0;
        for (int y = 0; y < 200; y += 3) {
            for (int x = 30; x < 300; x += 5) {  // right of the line's handle
                const QColor on_screen = shot.pixelColor(origin + QPoint(x, y));
                const std::uint8_t* want = decoded->row(y) + 3 * x;
                ASSERT_EQ(on_screen, QColor(want[0], want[1], want[2])) << x << "," << y;
                const std::uint8_t* before = given.row(y) + 3 * x;
                differing += on_screen != QColor(before[0], before[1], before[2]);
            }
        }
        if (c.lossy) {
            EXPECT_GT(differing, 100);
        } else {
            EXPECT_EQ(differing, 0);
        }
    }
}

// The transformed image shows as soon as it is made, its label waiting for
// the size; a PNG's encoding then brings the figures and the decoded bytes.
TEST_F(PreviewPanelTest, PicturesComeBeforeThePngFigures) {
    const auto path = dir / "photo.png";
    test::write_image(path, "PNG", 900, 600);
    ConversionSettings png = webp_fhd();
    png.output_format = OutputFormat::Png;
    const PreviewResult fresh = create_preview(path, png);
    test::Gate gate;
    const std::uint64_t next = last_id_seen() + 1;
    set_stage_hook([&](std::uint64_t id, PreviewWorker::Stage stage) {
        if (id == next && stage == PreviewWorker::Stage::FiguresStarted) gate.arrive_and_wait();
    });
    panel->request_preview(path, png);
    ASSERT_TRUE(gate.wait_until_reached());
    ASSERT_TRUE(wait_until([&] { return !view()->picture(ComparisonView::Result).empty(); }));
    EXPECT_TRUE(same_pixels(view()->picture(ComparisonView::Result)[0], *fresh.converted_image));
    EXPECT_FALSE(view()->picture(ComparisonView::Original).empty());
    EXPECT_EQ(label(ComparisonView::Result), QStringLiteral("결과 PNG · 계산 중…"));
    EXPECT_FALSE(label(ComparisonView::Original).isEmpty());
    EXPECT_EQ(figures(), QStringLiteral("계산 중…"));
    EXPECT_TRUE(panel->is_computing());
    EXPECT_EQ(panel->result(), nullptr);

    gate.release();
    ASSERT_TRUE(wait_until([&] { return !panel->is_computing(); }));
    set_stage_hook(nullptr);
    ASSERT_NE(panel->result(), nullptr);
    EXPECT_TRUE(shows(*view(), ComparisonView::Result, panel->result()->decoded_image));
    EXPECT_EQ(label(ComparisonView::Result).toStdString(),
              "결과 PNG · " + format_file_size(fresh.estimated_output_size));
    EXPECT_EQ(figures().toStdString(), preview_info_text(fresh));
}

// A file that cannot be previewed says why where the figures go, from the
// first preview on; only what this file showed stays in view.
TEST_F(PreviewPanelTest, FailedFileShowsItsReason) {
    const auto missing = dir / "gone.jpg";
    const std::string not_found = "Image file not found: " + path_text(missing);
    EXPECT_EQ(show(missing, webp_fhd()), not_found);
    EXPECT_EQ(figures().toStdString(), preview_failure_text(missing, not_found));
    EXPECT_FALSE(figures().contains(QStringLiteral("파일을 선택하세요.")));
    EXPECT_EQ(panel->result(), nullptr);

    const auto good = dir / "good.jpg";
    test::write_image(good, "JPEG", 640, 480);
    ASSERT_EQ(show(good, webp_fhd()), "");
    ASSERT_FALSE(view()->picture(ComparisonView::Result).empty());

    const auto broken = dir / "truncated_half.jpg";
    const auto bytes = test::encode_as(*test::make_gradient(PixelLayout::Rgb, 300, 300), "JPEG");
    test::write_file(broken,
                     std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2));
    const std::string broken_failure = failure_of<ImageLoadError>(broken, webp_fhd());
    EXPECT_EQ(show(broken, webp_fhd()), broken_failure);
    EXPECT_EQ(figures().toStdString(), preview_failure_text(broken, broken_failure));
    EXPECT_EQ(panel->result(), nullptr);
    // Nothing of the good file stays beside the reason.
    EXPECT_TRUE(view()->picture(ComparisonView::Original).empty());
    EXPECT_TRUE(view()->picture(ComparisonView::Result).empty());
    EXPECT_TRUE(find_widget<QLabel>(view(), "result_label")->isHidden());

    // A size limit the file cannot meet: its original stays, in Korean why not.
    const auto noise = dir / "noise.png";
    test::write_file(noise, test::encode_as(*test::make_noise(PixelLayout::Rgb, 200, 150), "PNG"));
    ConversionSettings limited = webp_fhd();
    limited.size_limit = {true, 1, SizeUnit::Kb, false};
    const std::string limit_failure = failure_of<InvalidValueError>(noise, limited);
    EXPECT_EQ(show(noise, limited), limit_failure);
    EXPECT_EQ(limit_failure.rfind("용량 제한 1.0 KB에 맞출 수 없습니다", 0), 0u) << limit_failure;
    EXPECT_EQ(figures().toStdString(), preview_failure_text(noise, limit_failure));
    EXPECT_FALSE(view()->picture(ComparisonView::Original).empty());
    EXPECT_TRUE(view()->picture(ComparisonView::Result).empty());
    EXPECT_FALSE(find_widget<QLabel>(view(), "original_label")->isHidden());

    ASSERT_EQ(show(good, webp_fhd()), "");
    EXPECT_NE(panel->result(), nullptr);
    EXPECT_FALSE(view()->picture(ComparisonView::Result).empty());
}

TEST_F(PreviewPanelTest, DeletedFileGivesNotFoundOnTheNextRefresh) {
    const auto path = dir / "photo.jpg";
    test::write_image(path, "JPEG", 800, 600);
    ASSERT_EQ(show(path, webp_fhd()), "");
    fs::remove(path);

    ConversionSettings changed = webp_fhd();
    changed.output_format = OutputFormat::Png;
    const std::string reason = "Image file not found: " + path_text(path);
    EXPECT_EQ(show(path, changed), reason);
    EXPECT_EQ(panel->result(), nullptr);
    EXPECT_EQ(figures().toStdString(), preview_failure_text(path, reason));
}

// Resizing only draws again: the fitted pictures follow the window, nothing
// is computed.
TEST_F(PreviewPanelTest, ResizingRefitsWithoutComputing) {
    const auto path = dir / "photo.jpg";
    test::write_image(path, "JPEG", 3000, 2000);
    ASSERT_EQ(show(path, webp_fhd()), "");
    const std::uint64_t asked = last_id_seen();
    for (const QSize size : {QSize(1400, 900), QSize(700, 500), QSize(1000, 980)}) {
        SCOPED_TRACE(size.width());
        panel->resize(size);
        QCoreApplication::processEvents();
        ASSERT_EQ(panel->size(), size);
        EXPECT_FALSE(panel->is_computing());
        expect_fitted();
    }
    EXPECT_EQ(last_id_seen(), asked);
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
        EXPECT_EQ(label(ComparisonView::Result).toStdString(), result_label_text(fresh));
        expect_fitted();
    }
    // The result's picture follows the output layout: flattened for JPEG.
    ConversionSettings jpeg = webp_fhd();
    jpeg.output_format = OutputFormat::Jpg;
    ASSERT_EQ(show(path, jpeg), "");
    EXPECT_FALSE(view()->picture(ComparisonView::Result)[0].hasAlphaChannel());
    EXPECT_TRUE(view()->picture(ComparisonView::Original)[0].hasAlphaChannel());
}

// In quality mode an RGB WebP source at its own size is its own output: the
// original's side shows the source, the result's its decoded bytes.
TEST_F(PreviewPanelTest, SourceKeptByTheTransformationShowsOnBothSides) {
    const auto path = dir / "photo.webp";
    test::write_image(path, "WEBP", 1500, 1000);
    ConversionSettings quality_only = webp_fhd();
    quality_only.mode = ProcessMode::Quality;
    ASSERT_EQ(show(path, quality_only), "");
    const PreviewResult& result = *panel->result();
    ASSERT_EQ(result.converted_image, result.original_image);
    EXPECT_TRUE(shows(*view(), ComparisonView::Original, result.original_image));
    EXPECT_TRUE(shows(*view(), ComparisonView::Result, result.decoded_image));
    EXPECT_EQ(size_of(view()->frame()), (PixelSize{1500, 1000}));
    expect_fitted();
    EXPECT_TRUE(figures().contains(QStringLiteral("변환 해상도: 1500x1000\n")));
}

// An outcome already on its way to the window when a newer request comes is
// never drawn: the worker is held just before it delivers the first one
// until the second has been asked for.
TEST_F(PreviewPanelTest, OvertakenOutcomeIsNeverDrawn) {
    test::write_image(dir / "first.png", "PNG", 800, 600);
    test::write_image(dir / "second.jpg", "JPEG", 400, 300);
    test::Gate gate;
    set_stage_hook([&](std::uint64_t id, PreviewWorker::Stage stage) {
        if (id == 1 && stage == PreviewWorker::Stage::Delivering) gate.arrive_and_wait();
    });
    std::vector<QString> finished;
    QObject::connect(panel, &PreviewPanel::finished,
                     [&](const QString& error) { finished.push_back(error); });

    panel->request_preview(dir / "first.png", webp_fhd());
    EXPECT_TRUE(panel->is_computing());
    EXPECT_EQ(figures(), QStringLiteral("계산 중…"));
    ASSERT_TRUE(gate.wait_until_reached());
    panel->request_preview(dir / "second.jpg", webp_fhd());
    gate.release();
    ASSERT_TRUE(wait_until([&] { return !panel->is_computing(); }));
    ASSERT_NE(panel->result(), nullptr);
    EXPECT_EQ(panel->result()->path, dir / "second.jpg");
    EXPECT_EQ(finished, (std::vector<QString>{""}));
    EXPECT_TRUE(figures().startsWith(QStringLiteral("파일명: second.jpg\n")));
    EXPECT_EQ(size_of(view()->frame()), (PixelSize{400, 300}));
    // Whatever may still be queued for the first request changes nothing.
    QCoreApplication::processEvents();
    EXPECT_EQ(panel->result()->path, dir / "second.jpg");
    EXPECT_EQ(finished.size(), 1u);
    set_stage_hook(nullptr);
}

// The original's picture is drawn before anything else, from a reduced
// decode onto the grid of the planned output; the result's side, which
// showed another file, is emptied meanwhile.
TEST_F(PreviewPanelTest, OriginalIsDrawnFirstAndTheOtherFilesPictureGoes) {
    test::write_image(dir / "first.png", "PNG", 300, 200);
    test::write_image(dir / "large.jpg", "JPEG", 3001, 1999);
    ASSERT_EQ(show(dir / "first.png", webp_fhd()), "");
    ASSERT_FALSE(view()->picture(ComparisonView::Result).empty());

    test::Gate gate;
    // Nothing is on its way now: the next request is the one for large.jpg.
    ASSERT_FALSE(panel->is_computing());
    const std::uint64_t next = last_id_seen() + 1;
    set_stage_hook([&](std::uint64_t id, PreviewWorker::Stage stage) {
        if (id == next && stage == PreviewWorker::Stage::OriginalShown) gate.arrive_and_wait();
    });
    panel->request_preview(dir / "large.jpg", webp_fhd());
    ASSERT_TRUE(gate.wait_until_reached());
    // The early outcome was posted before the worker stopped at the gate.
    QCoreApplication::processEvents();
    const auto& glance = view()->picture(ComparisonView::Original);
    ASSERT_FALSE(glance.empty());
    EXPECT_LT(glance[0].width(), 3001);                            // a reduced decode
    EXPECT_EQ(size_of(view()->frame()), (PixelSize{1621, 1080}));  // as FHD will make it
    EXPECT_TRUE(view()->picture(ComparisonView::Result).empty());
    EXPECT_TRUE(panel->is_computing());
    EXPECT_EQ(figures(), QStringLiteral("계산 중…"));
    gate.release();
    ASSERT_TRUE(wait_until([&] { return !panel->is_computing(); }));
    set_stage_hook(nullptr);
    ASSERT_NE(panel->result(), nullptr);
    EXPECT_EQ(panel->result()->original_resolution, (PixelSize{3001, 1999}));
    EXPECT_EQ(size_of(view()->frame()), panel->result()->output_resolution);
    EXPECT_TRUE(shows(*view(), ComparisonView::Original, panel->result()->original_image));
    EXPECT_FALSE(view()->picture(ComparisonView::Result).empty());
    EXPECT_TRUE(figures().startsWith(QStringLiteral("파일명: large.jpg\n")));
}

// A preview dropped on its way (the form turned invalid meanwhile) leaves
// the view as the last preview left it, even after its pictures came.
TEST_F(PreviewPanelTest, AbandonedPreviewPutsTheViewBack) {
    const auto first = dir / "first.jpg";
    const auto second = dir / "second.png";
    test::write_image(first, "JPEG", 800, 600);
    test::write_image(second, "PNG", 500, 500);
    ASSERT_EQ(show(first, webp_fhd()), "");
    const PreviewResult& shown = *panel->result();
    const ImagePtr decoded = shown.decoded_image;
    const QString labels[2] = {label(0), label(1)};
    const QString figures_before = figures();

    test::Gate gate;
    std::atomic<bool> delivered = false;
    const std::uint64_t next = last_id_seen() + 1;
    set_stage_hook([&](std::uint64_t id, PreviewWorker::Stage stage) {
        if (id == next && stage == PreviewWorker::Stage::FiguresStarted) gate.arrive_and_wait();
        if (id == next && stage == PreviewWorker::Stage::Delivering) delivered = true;
    });
    panel->request_preview(second, webp_fhd());
    ASSERT_TRUE(gate.wait_until_reached());
    ASSERT_TRUE(wait_until([&] { return size_of(view()->frame()) == PixelSize{500, 500}; }));
    ASSERT_TRUE(wait_until([&] { return !shows(*view(), ComparisonView::Result, decoded); }));

    panel->abandon();
    EXPECT_FALSE(panel->is_computing());
    EXPECT_TRUE(shows(*view(), ComparisonView::Result, decoded));
    EXPECT_TRUE(shows(*view(), ComparisonView::Original, panel->result()->original_image));
    EXPECT_EQ(size_of(view()->frame()), (PixelSize{800, 600}));
    EXPECT_EQ(label(0), labels[0]);
    EXPECT_EQ(label(1), labels[1]);
    EXPECT_EQ(figures(), figures_before);
    gate.release();
    // Its figures, when they come, are not shown.
    ASSERT_TRUE(wait_until([&] { return delivered.load(); }));
    QCoreApplication::processEvents();
    set_stage_hook(nullptr);
    EXPECT_TRUE(shows(*view(), ComparisonView::Result, decoded));
    EXPECT_EQ(panel->result()->path, first);
}

// Closing while an encoding is under way does not wait for it (a large
// PNG's takes seconds): the window goes at once, and nothing more reaches it.
TEST_F(PreviewPanelTest, ClosingDuringAnEncodingDoesNotWaitForIt) {
    const auto path = dir / "photo.png";
    test::write_image(path, "PNG", 600, 400);
    ConversionSettings png = webp_fhd();
    png.output_format = OutputFormat::Png;
    test::Gate gate;
    std::atomic<bool> left_hook = false;
    const std::uint64_t next = last_id_seen() + 1;
    set_stage_hook([&](std::uint64_t id, PreviewWorker::Stage stage) {
        if (id != next || stage != PreviewWorker::Stage::FiguresStarted) return;
        gate.arrive_and_wait();  // the encoding, as long as the test likes
        left_hook = true;
    });
    std::vector<QString> finished;
    QObject::connect(panel, &PreviewPanel::finished,
                     [&](const QString& error) { finished.push_back(error); });
    panel->request_preview(path, png);
    ASSERT_TRUE(gate.wait_until_reached());

    std::atomic<bool> closed = false;
    std::thread encoder_end([&] {
        // Bounded, so that a close that waits for the encoding fails the
        // test instead of hanging it.
        for (int i = 0; i < 6000 && !closed; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        gate.release();
    });
    panel->close();
    closed = true;
    const bool encoding_ended_first = gate.released();
    encoder_end.join();
    EXPECT_FALSE(encoding_ended_first);
    ASSERT_TRUE(wait_until([&] { return left_hook.load(); }));
    run_deferred_deletes();
    EXPECT_TRUE(panel.isNull());
    EXPECT_TRUE(finished.empty());
}

TEST_F(PreviewPanelTest, EscClosesTheWindow) {
    const auto path = dir / "photo.jpg";
    test::write_image(path, "JPEG", 400, 300);
    ASSERT_EQ(show(path, webp_fhd()), "");
    std::weak_ptr<RasterImage> decoded = panel->result()->decoded_image;

    // From the comparison, up to its window, ahead of any window's shortcut.
    EXPECT_TRUE(press_key(view(), Qt::Key_Escape));
    EXPECT_TRUE(decoded.expired());
    run_deferred_deletes();
    EXPECT_TRUE(panel.isNull());
}

TEST_F(PreviewPanelTest, CloseReleasesTheResultAndDestroysTheWindow) {
    const auto path = dir / "photo.jpg";
    test::write_image(path, "JPEG", 400, 300);
    ASSERT_EQ(show(path, webp_fhd()), "");
    std::weak_ptr<RasterImage> original = panel->result()->original_image;
    std::weak_ptr<RasterImage> converted = panel->result()->converted_image;
    std::weak_ptr<RasterImage> decoded = panel->result()->decoded_image;

    panel->close();
    EXPECT_TRUE(original.expired());
    EXPECT_TRUE(converted.expired());
    EXPECT_TRUE(decoded.expired());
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

// The levels the comparison draws share the image's pixels and keep it alive
// while they are shown; a layout no canvas draws as it is is copied.
TEST(DisplayPicture, SharedPictureReadsTheImagesOwnPixels) {
    for (const PixelLayout layout : {PixelLayout::Rgb, PixelLayout::Rgba, PixelLayout::Grey}) {
        SCOPED_TRACE(std::string(layout_name(layout)));
        ImagePtr image = test::make_gradient(layout, 37, 23);
        const std::weak_ptr<RasterImage> watch = image;
        QImage picture = share_display_picture(image);
        EXPECT_EQ(picture.constBits(), image->data());
        EXPECT_EQ(picture, to_display_picture(*image));
        image.reset();
        EXPECT_FALSE(watch.expired());  // the picture holds it
        picture = QImage();
        EXPECT_TRUE(watch.expired());
    }
    const ImagePtr grey_alpha = test::make_gradient(PixelLayout::GreyAlpha, 5, 5);
    const QImage copied = share_display_picture(grey_alpha);
    EXPECT_EQ(copied, to_display_picture(*grey_alpha));
    EXPECT_TRUE(share_display_picture(nullptr).isNull());
}

// ---------------------------------------------------------------- screenshot

// Shows a real photo at 100 % and saves the window; registered only when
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
        ConversionSettings settings = webp_fhd();
        settings.quality = QualitySettings::of(QualityPreset::Custom, 40);
        ASSERT_EQ(show(*panel, photo, settings), "");
        ComparisonView* view = view_of(*panel);
        // 100 % on the nearer elephant's eye, the line through it.
        view->zoom_to(1.0);
        view->pan_by(view->centre() - QPointF(1151, 447));
        view->set_split(0.5);
        const QImage saved = save_and_reload(*panel, out_dir / "preview.png");
        EXPECT_EQ(text_of(*panel, "zoom_label"), QStringLiteral("100%"));
        // The middle of each side shows the photo, not the dark background.
        for (const QPoint at : {QPoint(view->width() / 4, view->height() / 2),
                                QPoint(3 * view->width() / 4, view->height() / 2)}) {
            EXPECT_NE(saved.pixelColor(view->mapTo(panel, at)), QColor(0x20, 0x20, 0x20));
        }

        find_widget<QPushButton>(panel, "side_by_side_button")->click();
        view->zoom_to(2.0);
        save_and_reload(*panel, out_dir / "preview_side_by_side.png");

        // A picture with transparent parts: a checkerboard on the left, and
        // the JPEG output flattened onto white on the right.
        const fs::path transparent = corpus / "Arc-Colors-Transparent-Wallpaper.png";
        if (fs::exists(transparent)) {
            find_widget<QPushButton>(panel, "side_by_side_button")->click();
            view->fit();
            ConversionSettings jpeg = webp_fhd();
            jpeg.output_format = OutputFormat::Jpg;
            ASSERT_EQ(show(*panel, transparent, jpeg), "");
            const QImage shot = save_and_reload(*panel, out_dir / "preview_transparent.png");
            const QRectF area = view->frame_rect(ComparisonView::Original);
            int checker = 0;
            for (int y = static_cast<int>(area.top()); y < area.bottom(); y += 3)
                for (int x = static_cast<int>(area.left()); x < view->split_x() - 12; x += 3)
                    if (shot.pixelColor(view->mapTo(panel, QPoint(x, y))) ==
                        QColor(0x5a, 0x5a, 0x5a))
                        ++checker;
            EXPECT_GT(checker, 0);
        }
        panel->close();
    }

  private:
    static QImage save_and_reload(PreviewPanel& panel, const fs::path& file) {
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
        // Time for a screenshot of the whole screen taken from outside, when
        // asked for (TARNWICK_SCREENSHOT_HOLD_MS, under xvfb-run).
        if (const int hold = qEnvironmentVariableIntValue("TARNWICK_SCREENSHOT_HOLD_MS")) {
            std::printf("on screen: %s\n", path_text(file.filename()).c_str());
            std::fflush(stdout);
            wait_until([] { return false; }, hold);
        }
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
