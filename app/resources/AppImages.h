#pragma once

#include <QStringList>

namespace app {

// The names of the pictures the app ships (without the ".svg" suffix), sorted; each is
// found by platform::Images::named under that name or with ".png" appended.
QStringList shippedImageNames();

} // namespace app
