#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace kuvotest {

// Counts the closures the main queue runs while it lives: each is one hand-over to the main
// thread, and one wake-up of it.
class MainQueueHandOvers : public QObject {
public:
    MainQueueHandOvers() { QCoreApplication::instance()->installEventFilter(this); }
    ~MainQueueHandOvers() override { QCoreApplication::instance()->removeEventFilter(this); }
    int count() const { return count_; }

protected:
    bool eventFilter(QObject* to, QEvent* event) override {
        if (to == QCoreApplication::instance() && event->type() == QEvent::MetaCall)
            ++count_;
        return false;
    }

private:
    int count_ = 0;
};

} // namespace kuvotest
