#include "traypicture.h"

#include <QApplication>
#include <QFile>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>
#include <memory>

namespace corvanta::tray {

namespace {

// The sizes offered to a tray that picks from a list (a StatusNotifier host takes pixmaps);
// any other size is drawn when asked for.
const QList<QSize> kOfferedSizes = {{16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}, {64, 64}};

class SvgIconEngine final : public QIconEngine
{
public:
    explicit SvgIconEngine(const QByteArray& svg) : m_renderer(std::make_shared<QSvgRenderer>(svg))
    {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        if (mode == QIcon::Normal) {
            m_renderer->render(painter, QRectF(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter,
                                                                   fitted(rect.size()), rect)));
            return;
        }
        // A mode of the style's (disabled, selected) goes through a pixmap at the painter's
        // device scale.
        const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap drawn = pixmap((QSizeF(rect.size()) * scale).toSize(), mode, state);
        drawn.setDevicePixelRatio(scale);
        painter->drawPixmap(rect, drawn);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        Q_UNUSED(state);
        const QSize drawnSize = fitted(size);
        if (drawnSize.isEmpty())
            return {};
        QImage image(drawnSize, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            m_renderer->render(&painter, QRectF(QPointF(0, 0), QSizeF(drawnSize)));
        }
        QPixmap drawn = QPixmap::fromImage(std::move(image));
        if (mode != QIcon::Normal && qobject_cast<QApplication*>(QCoreApplication::instance())) {
            QStyleOption option;
            option.palette = QApplication::palette();
            drawn = QApplication::style()->generatedIconPixmap(mode, drawn, &option);
        }
        return drawn;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return fitted(size); }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return kOfferedSizes; }

    bool isNull() override { return !m_renderer->isValid(); }

    QString key() const override { return QStringLiteral("corvanta-svg"); }

    QIconEngine* clone() const override { return new SvgIconEngine(*this); }

private:
    // The picture's own proportions within `room`.
    QSize fitted(const QSize& room) const
    {
        return m_renderer->defaultSize().scaled(room, Qt::KeepAspectRatio);
    }

    // Parsed once; copies of the icon share it (rendering does not change it).
    std::shared_ptr<QSvgRenderer> m_renderer;
};

} // namespace

QIcon scalableIcon(const QString& svgPath)
{
    QFile file(svgPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    auto engine = std::make_unique<SvgIconEngine>(file.readAll());
    if (engine->isNull())
        return {};
    return QIcon(engine.release());
}

} // namespace corvanta::tray
