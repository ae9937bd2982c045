// Pictures for tests, made by the utilities' own encoder.
#pragma once

#include <string>

// A JPEG of the given pixel size (a colour gradient).
std::string TestJpeg(int width, int height);
// A 16-bit mono WAV at 8 kHz of the given length (a tone).
std::string TestWav(int milliseconds);
