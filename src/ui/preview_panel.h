// The preview window: the source and its converted form side by side, each
// scaled down to fit its half, with the file's figures below. A top-level
// window owned by the main window, which drives it through show_preview().
// GUI thread only.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include <QImage>
#include <QString>
#include <QWidget>

#include "core/imaging/raster_image.h"
#include "models.h"
#include "ui/preview_model.h"

class QCloseEvent;
class QLabel;
class QPaintEvent;
class QResizeEvent;

namespace tarnwick {

// Any pixel layout as a picture the canvas can draw: "RGB" as RGB888, "RGBA"
// as RGBA8888, "L" as Grayscale8; "LA", "P" and "CMYK" are converted first.
QImage to_display_picture(const RasterImage& image);

// A dark drawing surface that shows one picture centred on (width / 2,
// height / 2); transparent parts of a picture show a checkerboard.
class PreviewCanvas : public QWidget {
    Q_OBJECT
  public:
    explicit PreviewCanvas(QWidget* parent);

    void set_picture(QImage picture);
    const QImage& picture() const { return picture_; }
    // Top-left corner at which the picture is drawn now.
    QPoint picture_origin() const;

  signals:
    void resized();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QImage picture_;
};

class PreviewPanel : public QWidget {
    Q_OBJECT
  public:
    explicit PreviewPanel(QWidget* parent);
    ~PreviewPanel() override;

    // Makes a new preview and shows it. Errors of create_preview (IoError,
    // ValueError, ImageLoadError) pass to the caller; the panel then holds no
    // result and the canvases and the figures keep what they showed.
    void show_preview(const std::filesystem::path& path, const ConversionSettings& settings);

    // Releases the result and destroys the window (deferred, so a QPointer to
    // it becomes null once control returns to the event loop).
    void close();

    QString info_text() const;
    bool has_result() const { return result_.has_value(); }
    const PreviewResult* result() const { return result_ ? &*result_ : nullptr; }
    PreviewCanvas* original_canvas() const { return original_canvas_; }
    PreviewCanvas* converted_canvas() const { return converted_canvas_; }

    // Draws the held result at the canvases' current sizes.
    void _redraw();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    // One picture on a canvas, remembered with what it was made from so that
    // an unchanged image at an unchanged size is not resampled again.
    struct Photo {
        std::weak_ptr<RasterImage> source;
        PixelSize size;
        QImage picture;
    };

    Photo _make_photo(const ImagePtr& image, PixelSize size, const Photo& previous) const;
    void _release_result();

    std::optional<PreviewResult> result_;
    Photo photos_[2];
    PreviewCache source_cache_;
    PreviewCanvas* original_canvas_ = nullptr;
    PreviewCanvas* converted_canvas_ = nullptr;
    QLabel* info_label_ = nullptr;
    bool redrawing_ = false;
};

}  // namespace tarnwick
