#pragma once

// The pictures of the five toolbar buttons, drawn here with simple shapes:
// events (a list with a bell), maintenance card (a clipboard), requests (an
// envelope), assignments (a ticked sheet) and settings (sliders).
// Window thread (QPixmap needs the application).

#include <QPixmap>

namespace gate {

enum class ToolbarPicture { kEvents, kCard, kRequests, kAssignments, kSettings };

QPixmap DrawToolbarPicture(ToolbarPicture picture, int width, int height);

}  // namespace gate
