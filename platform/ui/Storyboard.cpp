/*
 * Keeps one process-wide set of tables for screen factories, initial screens and segues, and runs
 * a factory to build a view controller whenever a screen is asked for. Registering the same names
 * again replaces the earlier entry. The tables have no lock, so calls must not overlap across
 * threads.
 */
#include "Storyboard.h"

#include "Log.h"

#include <QHash>

namespace platform {

namespace {
struct Registry {
    QHash<QString, Storyboard::Factory> screens;   // "set\nidentifier"
    QHash<QString, QString> initial;               // set -> identifier
    QHash<QString, Storyboard::SegueRoute> segues; // "set\nidentifier\nsegue"
};

// Built on the first call, so a registration made during another file's static initialization
// finds the tables ready.
Registry& registry() {
    static Registry r;
    return r;
}

// The newline keeps pairs apart: "ab" with "c" and "a" with "bc" would otherwise give the same
// key. A name must not contain a newline itself.
QString key(const QString& set, const QString& identifier) {
    return set + QLatin1Char('\n') + identifier;
}
} // namespace

void Storyboard::registerScreen(const QString& set, const QString& identifier, Factory factory) {
    registry().screens.insert(key(set, identifier), std::move(factory));
}

void Storyboard::setInitialScreen(const QString& set, const QString& identifier) {
    registry().initial.insert(set, identifier);
}

void Storyboard::registerSegue(const QString& set, const QString& identifier, const QString& segue,
                               SegueKind kind, const QString& destinationSet,
                               const QString& destinationIdentifier) {
    registry().segues.insert(key(key(set, identifier), segue),
                             SegueRoute{kind, destinationSet, destinationIdentifier});
}

std::shared_ptr<ViewController> Storyboard::instantiate(const QString& set,
                                                        const QString& identifier) {
    auto it = registry().screens.constFind(key(set, identifier));
    // Calling an empty std::function throws, so a screen registered with one counts as missing.
    if (it == registry().screens.constEnd() || !*it) {
        Log::line(QStringLiteral("screen set \"%1\" has no screen \"%2\"").arg(set, identifier));
        return nullptr;
    }
    std::shared_ptr<ViewController> screen = (*it)();
    if (screen) {
        // Set once the factory has returned, so a constructor it runs cannot read these names yet.
        screen->storyboardName_ = set;
        screen->storyboardIdentifier_ = identifier;
    }
    return screen;
}

std::shared_ptr<ViewController> Storyboard::instantiateInitial(const QString& set) {
    auto it = registry().initial.constFind(set);
    if (it == registry().initial.constEnd()) {
        Log::line(QStringLiteral("screen set \"%1\" has no initial screen").arg(set));
        return nullptr;
    }
    // setInitialScreen does not check its identifier; one without a factory is logged here, by
    // instantiate.
    return instantiate(set, *it);
}

const Storyboard::SegueRoute* Storyboard::segue(const QString& set, const QString& identifier,
                                                const QString& segue) {
    auto it = registry().segues.constFind(key(key(set, identifier), segue));
    // Points into the table: a later registerSegue or clear can invalidate it.
    return it == registry().segues.constEnd() ? nullptr : &*it;
}

bool Storyboard::contains(const QString& set, const QString& identifier) {
    return registry().screens.contains(key(set, identifier));
}

void Storyboard::clear() {
    registry() = Registry();
}

} // namespace platform
