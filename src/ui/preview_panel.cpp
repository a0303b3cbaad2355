#include "ui/preview_panel.h"

#include <cstring>
#include <exception>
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

#include "core/image_loader.h"
#include "core/imaging/pixel_convert.h"
#include "core/imaging/resample.h"

namespace tarnwick {

namespace {

constexpr int kFrameMargin = 8;
constexpr int kCanvasGap = 4;  // to the right of the left canvas and to the left of the right one
constexpr int kLabelMargin = 8;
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
        case PixelLayout::RGB:
            return copy_rows(image, QImage::Format_RGB888);
        case PixelLayout::RGBA:
            return copy_rows(image, QImage::Format_RGBA8888);
        case PixelLayout::L:
            return copy_rows(image, QImage::Format_Grayscale8);
        case PixelLayout::LA:
            return copy_rows(*convert_layout(image, PixelLayout::RGBA), QImage::Format_RGBA8888);
        case PixelLayout::P:
            if (has_transparency(image))
                return copy_rows(*convert_layout(image, PixelLayout::RGBA),
                                 QImage::Format_RGBA8888);
            return copy_rows(*convert_layout(image, PixelLayout::RGB), QImage::Format_RGB888);
        case PixelLayout::CMYK:
            return copy_rows(*convert_layout(image, PixelLayout::RGB), QImage::Format_RGB888);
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

PreviewPanel::PreviewPanel(QWidget* parent) : QWidget(parent, Qt::Window) {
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
    converted_canvas_ = new PreviewCanvas(frame);
    grid->addWidget(original_canvas_, 0, 0);
    grid->addWidget(converted_canvas_, 0, 1);
    outer->addWidget(frame, 1);

    info_label_ = new QLabel(QStringLiteral("파일을 선택하세요."), this);
    info_label_->setTextFormat(Qt::PlainText);  // a file name is never markup
    info_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    info_label_->setContentsMargins(kLabelMargin, kLabelMargin, kLabelMargin, kLabelMargin);
    // A long file name is clipped rather than widening the window.
    info_label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    outer->addWidget(info_label_, 0);

    // A canvas changes size when the window does and when the figures below
    // take another height; either way the pictures are fitted again.
    connect(original_canvas_, &PreviewCanvas::resized, this, &PreviewPanel::_redraw);
    connect(converted_canvas_, &PreviewCanvas::resized, this, &PreviewPanel::_redraw);
}

PreviewPanel::~PreviewPanel() = default;

void PreviewPanel::show_preview(const std::filesystem::path& path,
                                const ConversionSettings& settings) {
    if (result_) {
        result_->close();
        result_.reset();
    }
    result_ = create_preview(path, settings, &source_cache_);
    info_label_->setText(QString::fromStdString(preview_info_text(*result_)));
    _redraw();
}

void PreviewPanel::close() {
    _release_result();
    QWidget::close();
}

QString PreviewPanel::info_text() const { return info_label_->text(); }

PreviewPanel::Photo PreviewPanel::_make_photo(const ImagePtr& image, PixelSize size,
                                              const Photo& previous) const {
    // The same image at the same size draws the same picture: keep it. This
    // spares resampling the source on every refresh while it stays decoded.
    if (previous.source.lock() == image && previous.size == size && !previous.picture.isNull())
        return previous;
    Photo photo{image, size, {}};
    if (size == PixelSize{image->width(), image->height()}) {
        photo.picture = to_display_picture(*image);
    } else {
        ImagePtr resampled = resize_lanczos(*image, size.width, size.height);
        photo.picture = to_display_picture(*resampled);
    }
    return photo;
}

void PreviewPanel::_redraw() {
    if (!result_ || redrawing_) return;
    redrawing_ = true;
    // Settle pending layout work first so the canvases report their sizes now.
    if (layout()) layout()->activate();
    redrawing_ = false;

    PreviewCanvas* canvases[2] = {original_canvas_, converted_canvas_};
    const ImagePtr images[2] = {result_->original_image, result_->converted_image};
    Photo fresh[2];
    for (int i = 0; i < 2; ++i) {
        if (!images[i] || images[i]->released()) continue;
        const PixelSize size = fit_preview_size({images[i]->width(), images[i]->height()},
                                                {canvases[i]->width(), canvases[i]->height()});
        // The transformation may have kept the source itself: draw it once.
        if (i == 1 && images[1] == images[0] && fresh[0].size == size &&
            !fresh[0].picture.isNull()) {
            fresh[1] = fresh[0];
            continue;
        }
        try {
            fresh[i] = _make_photo(images[i], size, photos_[i]);
        } catch (const std::exception&) {
            // Out of memory while resampling: an empty canvas rather than a
            // stale picture, and never an error out of an event handler.
            fresh[i] = Photo{};
        }
    }
    for (int i = 0; i < 2; ++i) canvases[i]->set_picture(fresh[i].picture);
    // The old pictures go only now, after both canvases show the new ones.
    for (int i = 0; i < 2; ++i) photos_[i] = std::move(fresh[i]);
}

void PreviewPanel::_release_result() {
    if (result_) {
        result_->close();
        result_.reset();
    }
    source_cache_.clear();
}

void PreviewPanel::closeEvent(QCloseEvent* event) {
    _release_result();
    event->accept();
}

void PreviewPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _redraw();
}

}  // namespace tarnwick
