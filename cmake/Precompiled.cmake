# Precompiled headers: the Qt, standard and GoogleTest headers that nearly every source of a
# target includes are parsed once per target instead of once per source. Only targets with
# many sources get them. A list is only ever a superset of what the sources include
# themselves, so every source still compiles without it (KUVO_PCH=OFF checks that).
option(KUVO_PCH "Precompile the common Qt, standard and GoogleTest headers" ON)

set(KUVO_PCH_STD <algorithm> <atomic> <functional> <map> <memory> <mutex> <optional> <string>
  <thread> <vector>)
set(KUVO_PCH_CORE ${KUVO_PCH_STD}
  <QString> <QStringList> <QByteArray> <QList> <QHash> <QVariant> <QVariantMap> <QObject>
  <QPointer> <QTimer> <QDateTime> <QUrl> <QFile> <QDir> <QCoreApplication> <QJsonDocument>
  <QJsonObject> <QJsonArray>)
set(KUVO_PCH_WIDGETS ${KUVO_PCH_CORE}
  <QWidget> <QLabel> <QPushButton> <QPainter> <QImage> <QPixmap> <QApplication>)
set(KUVO_PCH_GTEST <gtest/gtest.h> <gmock/gmock.h>)

# kuvo_precompile(target STD|CORE|WIDGETS [GTEST])
function(kuvo_precompile target kind)
  if(NOT KUVO_PCH OR NOT TARGET ${target})
    return()
  endif()
  set(_headers ${KUVO_PCH_${kind}})
  if("GTEST" IN_LIST ARGN)
    list(APPEND _headers ${KUVO_PCH_GTEST})
  endif()
  target_precompile_headers(${target} PRIVATE ${_headers})
endfunction()
