// Pictures for tests, made by the utilities' own encoder.
#pragma once

#include "QXUtilities.h"

// A picture of the given pixel size (a colour gradient).
QXImage TestImage(int width, int height);
// A 16-bit mono WAV at 8 kHz of the given length (a tone).
QXData TestWav(int milliseconds);

// Pictures shaped like those phones and tools write, made with libjpeg and libpng.
namespace fixtures {

// A JPEG of the picture (RGB) with an EXIF block holding the orientation (1 to 8);
// 0 writes no EXIF block.
QXData JpegWithOrientation(const QXImage& rgb, int orientation);
// A progressive JPEG of the picture (RGB), or of its first channel as a grey picture.
QXData ProgressiveJpeg(const QXImage& rgb, bool grey);
// A progressive JPEG of the picture (RGB) whose last scan (the luma's last refinement, over
// every block of the picture) comes `repeats` more times before its end: a file of thousands
// of scans, each a few bytes, that a decoder goes through block by block.
QXData ManyScanJpeg(const QXImage& rgb, int repeats);
// A flat CMYK JPEG of the given inks (0 none, 255 full), stored inverted as Adobe
// writes them (with its marker); as YCCK when asked.
QXData CmykJpeg(int width, int height, const uint8_t inks[4], bool ycck);
// A 16-bit RGB PNG without gAMA or sRGB; sample(x, y, channel) gives each value.
QXData Png16(int width, int height, bool interlaced, uint16_t (*sample)(int x, int y, int channel));
// The bytes with the frame header's (SOF0 or SOF2) or IHDR's size replaced, as a picture that
// claims a size it does not hold (IHDR's CRC made right again).
QXData ClaimingSize(QXData picture, uint32_t width, uint32_t height);

} // namespace fixtures
