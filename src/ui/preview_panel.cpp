// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/preview_panel.h"

#include <cstring>
#include <utility>

#include <QCloseEvent>
#include <QColor>
#include <QGridLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QSizePolicy>
#include <QVBoxLayout>

#include "core/imaging/pixel_convert.h"
#include "core/imaging/resample.h"
#include "core/pipeline/image_loader.h"

namespace tarnwick {

namespace {

constexpr int kFrameMargin = 8;
constexpr int kCanvasGap = 4;  // to the right of the left canvas and to the left of the right one
constexpr int kLabelMargin = 8;
constexpr int kFigureLines = 4;  // as preview_info_text writes them
constexpr int kCheckerSquare = 8;
const QColor kCanvasColour(0x20, 0x20, 0x20);
const QColor kCheckerLight(0x5a, 0x5a, 0x5a);
const QColor kCheckerDark(0x3c, 0x3c, 0x3c);

// Copies the rows: the picture must outlive the image it was made from.
QImage copy_rows(const RasterImage& image, QImage::Format format) {
    QImage picture(image.width(), image.height(), format);
    if (picture.isNull()) return {};
    const std::size_t stride = image.stride();
    for (int y = 0; y < image.height(); ++y) std::memcpy(picture.scanLine(y), image.row(y), stride);
    return picture;
}

}  // namespace

QImage to_display_picture(const RasterImage& image) {
    if (image.released()) return {};
    switch (image.layout()) {
        case PixelLayout::Rgb:
            return copy_rows(image, QImage::Format_RGB888);
        case PixelLayout::Rgba:
            return copy_rows(image, QImage::Format_RGBA8888);
        case PixelLayout::Grey:
            return copy_rows(image, QImage::Format_Grayscale8);
        case PixelLayout::GreyAlpha:
            return copy_rows(*convert_layout(image, PixelLayout::Rgba), QImage::Format_RGBA8888);
        case PixelLayout::Palette:
            if (has_transparency(image))
                return copy_rows(*convert_layout(image, PixelLayout::Rgba),
                                 QImage::Format_RGBA8888);
            return copy_rows(*convert_layout(image, PixelLayout::Rgb), QImage::Format_RGB888);
        case PixelLayout::Cmyk:
            return copy_rows(*convert_layout(image, PixelLayout::Rgb), QImage::Format_RGB888);
    }
    return {};
}

// ---------------------------------------------------------------- canvas

PreviewCanvas::PreviewCanvas(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(1, 1);
    setFocusPolicy(Qt::NoFocus);
}

void PreviewCanvas::set_picture(QImage picture) {
    picture_ = std::move(picture);
    update();
}

QPoint PreviewCanvas::picture_origin() const {
    return QPoint(width() / 2 - picture_.width() / 2, height() / 2 - picture_.height() / 2);
}

void PreviewCanvas::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), kCanvasColour);
    if (picture_.isNull()) return;
    const QRect area(picture_origin(), picture_.size());
    if (picture_.hasAlphaChannel()) {
        // A checkerboard behind the picture makes its transparent parts visible.
        painter.save();
        painter.setClipRect(area);
        for (int y = area.top(); y <= area.bottom(); y += kCheckerSquare) {
            for (int x = area.left(); x <= area.right(); x += kCheckerSquare) {
                const bool light =
                    (((x - area.left()) / kCheckerSquare) + ((y - area.top()) / kCheckerSquare)) %
                        2 ==
                    0;
                painter.fillRect(x, y, kCheckerSquare, kCheckerSquare,
                                 light ? kCheckerLight : kCheckerDark);
            }
        }
        painter.restore();
    }
    painter.drawImage(area.topLeft(), picture_);
}

void PreviewCanvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    emit resized();
}

// ---------------------------------------------------------------- window

PreviewPanel::PreviewPanel(QWidget* parent) : PreviewPanel(parent, Seams{}) {}

PreviewPanel::PreviewPanel(QWidget* parent, Seams seams) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("preview_window"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("변환 미리보기"));
    resize(900, 620);
    setMinimumSize(700, 500);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* frame = new QWidget(this);
    auto* grid = new QGridLayout(frame);
    grid->setContentsMargins(kFrameMargin, kFrameMargin, kFrameMargin, kFrameMargin);
    grid->setVerticalSpacing(0);
    grid->setHorizontalSpacing(2 * kCanvasGap);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(0, 1);

    original_canvas_ = new PreviewCanvas(frame);
    original_canvas_->setObjectName(QStringLiteral("original_canvas"));
    converted_canvas_ = new PreviewCanvas(frame);
    converted_canvas_->setObjectName(QStringLiteral("converted_canvas"));
    grid->addWidget(original_canvas_, 0, 0);
    grid->addWidget(converted_canvas_, 0, 1);
    outer->addWidget(frame, 1);

    info_label_ = new QLabel(QStringLiteral("파일을 선택하세요."), this);
    info_label_->setObjectName(QStringLiteral("preview_figures"));
    info_label_->setTextFormat(Qt::PlainText);  // a file name is never markup
    info_label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    info_label_->setContentsMargins(kLabelMargin, kLabelMargin, kLabelMargin, kLabelMargin);
    // A long file name is clipped rather than widening the window.
    info_label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Room for the four lines of figures whatever it says, so "계산 중…" and
    // the greeting do not let the canvases grow and shrink with every refresh
    // (each change of size would fit both pictures again).
    info_label_->setMinimumHeight(kFigureLines * info_label_->fontMetrics().lineSpacing() +
                                  2 * kLabelMargin);
    outer->addWidget(info_label_, 0);

    // A canvas changes size when the window does and when the figures below
    // take another height; either way the pictures are fitted again.
    connect(original_canvas_, &PreviewCanvas::resized, this, &PreviewPanel::redraw);
    connect(converted_canvas_, &PreviewCanvas::resized, this, &PreviewPanel::redraw);

    figures_ = info_label_->text();
    // Outcomes come from the worker's thread and are taken on this one. The
    // worker is stopped before this window goes, so `this` is alive whenever
    // an outcome is posted; one still queued then is dropped with the window.
    worker_ = std::make_unique<PreviewWorker>([this](PreviewOutcome outcome) {
        QMetaObject::invokeMethod(
            this, [this, outcome = std::move(outcome)]() mutable { take(std::move(outcome)); },
            Qt::QueuedConnection);
    });
    worker_->stage_hook = std::move(seams.stage_hook);
}

PreviewPanel::~PreviewPanel() {
    // No outcome may be posted to a window that is going away.
    worker_->stop();
}

PixelSize PreviewPanel::canvas_size(int i) const {
    const PreviewCanvas* canvas = i == 0 ? original_canvas_ : converted_canvas_;
    return {canvas->width(), canvas->height()};
}

void PreviewPanel::request_preview(const std::filesystem::path& path,
                                   const ConversionSettings& settings) {
    PreviewRequest request;
    request.path = path;
    request.settings = settings;
    last_request_ = std::move(request);
    send(false);
}

void PreviewPanel::send(bool pictures_only) {
    if (!last_request_) return;
    // Settle pending layout work first so the canvases report their sizes now.
    if (!redrawing_ && layout()) {
        redrawing_ = true;
        layout()->activate();
        redrawing_ = false;
    }
    for (int i = 0; i < 2; ++i) last_request_->canvas_sizes[i] = canvas_size(i);
    // A resize asks only for new pictures: the figures stay, unless a full
    // refresh is already on its way.
    pictures_only_ = pictures_only && (!pending_ || pictures_only_);
    pending_ = true;
    if (!pictures_only_) info_label_->setText(QStringLiteral("계산 중…"));
    worker_->request(*last_request_);
}

void PreviewPanel::abandon() {
    if (!pending_) return;
    pending_ = false;
    pictures_only_ = false;
    info_label_->setText(figures_);
}

void PreviewPanel::take(PreviewOutcome outcome) {
    // Only the newest request's outcome counts; an older one that got here
    // before the worker saw the newer request is dropped.
    if (!pending_ || outcome.id != worker_->newest()) return;
    if (outcome.original_only) {
        take_original(outcome);
        return;
    }
    pending_ = false;
    const bool pictures_only = pictures_only_;
    pictures_only_ = false;
    if (outcome.failure) {
        // The canvases and the figures keep what they showed; no result is held.
        release_result();
        info_label_->setText(figures_);
        emit finished(outcome.error.empty() ? QStringLiteral("unknown error")
                                            : QString::fromStdString(outcome.error));
        return;
    }
    if (result_) result_->close();
    result_ = std::move(outcome.result);
    PreviewCanvas* canvases[2] = {original_canvas_, converted_canvas_};
    QImage pictures[2];
    for (int i = 0; i < 2; ++i) {
        if (i == 1 && outcome.pictures[1] == outcome.pictures[0]) {
            pictures[1] = pictures[0];
        } else if (outcome.pictures[i]) {
            pictures[i] = to_display_picture(*outcome.pictures[i]);
        }
        drawn_for_[i] = last_request_ ? last_request_->canvas_sizes[i] : PixelSize{};
    }
    for (int i = 0; i < 2; ++i) canvases[i]->set_picture(pictures[i]);
    figures_ = QString::fromStdString(preview_info_text(*result_, skip_larger_));
    info_label_->setText(figures_);
    if (!pictures_only) emit finished(QString());
    // The canvases may have changed size while this was computed.
    redraw();
}

void PreviewPanel::take_original(const PreviewOutcome& outcome) {
    if (!outcome.pictures[0]) return;
    original_canvas_->set_picture(to_display_picture(*outcome.pictures[0]));
    drawn_for_[0] = last_request_ ? last_request_->canvas_sizes[0] : PixelSize{};
    // Another file's converted picture beside this original would mislead.
    if (!result_ || result_->path != outcome.path) converted_canvas_->set_picture({});
}

void PreviewPanel::set_skip_larger(bool skip) {
    if (skip == skip_larger_) return;
    skip_larger_ = skip;
    // Only the figures' wording depends on it: no new computation.
    if (!result_) return;
    figures_ = QString::fromStdString(preview_info_text(*result_, skip_larger_));
    if (!pending_ || pictures_only_) info_label_->setText(figures_);
}

void PreviewPanel::redraw() {
    if (!result_ || redrawing_) return;
    if (layout()) {
        redrawing_ = true;
        layout()->activate();
        redrawing_ = false;
    }
    if (canvas_size(0) == drawn_for_[0] && canvas_size(1) == drawn_for_[1]) return;
    if (pending_ && !pictures_only_) return;  // the refresh on its way fits the new sizes
    send(true);
}

void PreviewPanel::release_result() {
    if (result_) {
        result_->close();
        result_.reset();
    }
}

void PreviewPanel::closeEvent(QCloseEvent* event) {
    worker_->stop();
    pending_ = false;
    release_result();
    event->accept();
}

void PreviewPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    redraw();
}

}  // namespace tarnwick
