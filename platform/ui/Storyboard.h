#pragma once

#include "ViewController.h"

#include <QString>
#include <functional>
#include <memory>

namespace platform {

// Screen sets: factories registered by set name and identifier ("Main" / "supTab"), each
// set with an optional initial screen, and segues from a screen to another.
class Storyboard {
public:
    using Factory = std::function<std::shared_ptr<ViewController>()>;
    enum class SegueKind { Push, Present };
    struct SegueRoute {
        SegueKind kind;
        QString destinationSet;
        QString destinationIdentifier;
    };

    static void registerScreen(const QString& set, const QString& identifier, Factory factory);
    static void setInitialScreen(const QString& set, const QString& identifier);
    // A segue named `segue` from the screen (set, identifier) to a destination screen.
    static void registerSegue(const QString& set, const QString& identifier, const QString& segue,
                              SegueKind kind, const QString& destinationSet,
                              const QString& destinationIdentifier);

    // A new instance of the screen, knowing its set and identifier; null, with a log
    // line, when the set has no such screen.
    static std::shared_ptr<ViewController> instantiate(const QString& set,
                                                       const QString& identifier);
    static std::shared_ptr<ViewController> instantiateInitial(const QString& set);
    static const SegueRoute* segue(const QString& set, const QString& identifier,
                                   const QString& segue);
    static bool contains(const QString& set, const QString& identifier);

    // Forgets every registration (tests).
    static void clear();
};

} // namespace platform
