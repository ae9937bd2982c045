#pragma once

#include "Dialogs.h"

#include <QWidget>

#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

// The update check both the home screen and the settings run: the store's lookup, the
// comparison with the app's own version, the alert offering the upgrade and the opening of
// the store page.
namespace kuvo::update {

// "<a>.<b>..." ordered by dot components as numbers, a missing component counting 0.
// Negative, zero or positive as a orders before, with or after b.
int compareVersions(const QString& a, const QString& b);

// The store page's address comes from a third party's reply: only web and store addresses
// are opened.
bool isOpenableUpdateAddress(const QUrl& url);

// The store lookup service's address with the app's store identifier; empty when no store is
// configured (KUVO_STORE_URL).
QUrl lookupAddress();

// Asks the store for the newest version. `done` runs on the main thread with the last element
// of "results" when it is a JSON object, and with nothing for any other reply or a failure
// (which is logged). The store is a third party: neither the login token nor a signature goes
// to it. False, and nothing asked, when no store is configured.
bool lookUp(std::function<void(const std::optional<QVariantMap>& result)> done);

// The result's "version" when it is a text that orders after `own`; none otherwise.
std::optional<QString> newerVersion(const QVariantMap& result, const QString& own);

// "检测到可用的新版本<version>" with the release notes, "稍后再说" and "马上升级".
std::unique_ptr<platform::AlertView> upgradeAlert(const QVariantMap& result,
                                                  const QString& version,
                                                  platform::AlertViewDelegate* delegate, int tag);

// "马上升级": opens the result's "trackViewUrl" when it is a web or store address; any other
// address is logged and left alone. True when it opened.
bool openStorePage(const QVariantMap& result);

} // namespace kuvo::update
