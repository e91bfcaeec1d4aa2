// Small helpers the window's source files share: text between Qt and the core, and field colours.
#pragma once

#include <QColor>
#include <QPalette>
#include <QString>
#include <QWidget>

#include <array>
#include <string>

namespace ph::ui {

inline const QColor PaleGreen(200, 255, 200);
inline const QColor PaleRed(255, 200, 200);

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

}  // namespace ph::ui
