// A tile cache's folder for one test, removed at its end only once the disk's writer has
// finished what it was handed: a tile written after the folder went would make the folder
// again (the writer makes a tile's folders when they are missing), or keep its removal from
// ending. Made before the sources that use it, so that they are gone first.
#pragma once

#include "TileSource.h"

#include <QString>
#include <QTemporaryDir>

namespace maptest {

class TileCacheFolder {
public:
    TileCacheFolder() = default;
    TileCacheFolder(const TileCacheFolder&) = delete;
    TileCacheFolder& operator=(const TileCacheFolder&) = delete;
    ~TileCacheFolder() { platform::TileSource::waitForCacheWrites(); }

    QString path() const { return m_folder.path(); }

private:
    QTemporaryDir m_folder;
};

} // namespace maptest
