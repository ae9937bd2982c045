#pragma once

namespace platform {

// The process's memory allocator, set once for a client that draws pictures. Call at the top
// of main, before any other thread starts.
//
// By default the C library maps every block above 128 KiB fresh from the system and hands it
// back when it is freed, and gives back the heap's free end past 128 KiB: a screen of photos
// then has each decoded picture's pixels faulted in page by page, every time the screen
// opens. Kept in the heap instead (blocks up to 16 MiB, and up to 32 MiB of free heap end),
// the pixels of the last pictures are reused for the next. Larger blocks (a whole camera
// photo at full size) are still mapped and handed back as they go. Where the C library has no
// such settings it does nothing.
void configureAllocator();

} // namespace platform
