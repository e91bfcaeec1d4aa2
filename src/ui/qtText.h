// Small helpers the window's source files share: text between Qt and the core, and field colours.
#pragma once

#include <QColor>
#include <QFontMetrics>
#include <QPainter>
#include <QPalette>
#include <QString>
#include <QWidget>

#include <array>
#include <string>

namespace ph::ui {

inline const QColor PaleGreen(200, 255, 200);
inline const QColor PaleRed(255, 200, 200);
/// Text the user must not overlook: frames missing, a recording that gave nothing.
inline const QString WarningStyle("color: rgb(200, 60, 0); font-weight: bold");
inline const QColor MoneyGreen(192, 220, 192);
inline const QColor Maroon(128, 0, 0);

/// The colour modes of the "Color" menu items, in menu order.
inline constexpr std::array<int, 7> ColourModes = {99, 0, 1, 8, 9, 10, 11};

inline QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

inline std::string S(const QString& text)
{
    return text.toStdString();
}

/// The background of an edit field (or the fill of another control).
inline void SetBackground(QWidget* w, const QColor& colour)
{
    QPalette p = w->palette();
    p.setColor(QPalette::Base, colour);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

/// The background of a panel.
inline void Paint(QWidget* w, const QColor& colour)
{
    QPalette p = w->palette();
    p.setColor(QPalette::Window, colour);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

/// Writes text at (x, y) (its top-left) over a box of the background colour.
inline void WriteText(QPainter& painter, int x, int y, const QString& text, const QColor& colour,
                      const QColor& background)
{
    const QFontMetrics metrics = painter.fontMetrics();
    const QRect box(x, y, metrics.horizontalAdvance(text) + 2, metrics.height());
    painter.fillRect(box, background);
    painter.setPen(colour);
    painter.drawText(box.adjusted(1, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop, text);
}

}  // namespace ph::ui
