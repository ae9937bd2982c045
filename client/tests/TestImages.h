// Pictures for tests, made by the utilities' own encoder.
#pragma once

#include "QXUtilities.h"

// A picture of the given pixel size (a colour gradient).
QXImage TestImage(int width, int height);
// A 16-bit mono WAV at 8 kHz of the given length (a tone).
QXData TestWav(int milliseconds);
