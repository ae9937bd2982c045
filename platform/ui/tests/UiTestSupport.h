/*
 * Shared ground for UI tests: a fixture with a window, a driver acting on it and manual time, plus
 * a screen that records its appearance calls. Recorders made by screen() write to the fixture's
 * one journal, which take() empties, so a test can compare the calls of several screens in order,
 * step by step.
 */
#pragma once

#include "Driver.h"
#include "Log.h"
#include "Timing.h"
#include "ViewController.h"
#include "Window.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

// GoogleTest finds this by argument-dependent lookup and prints a QString in a failed comparison
// as quoted text.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

// A screen that writes its appearance calls into a shared journal as "<name>.<call>".
class Recorder : public platform::ViewController {
public:
    Recorder(QString name, QStringList* journal) : name_(std::move(name)), journal_(journal) {
        setTitle(name_);
    }
    void viewDidLoad() override { note("load"); }
    void viewWillAppear(bool) override { note("willAppear"); }
    void viewDidAppear(bool) override { note("didAppear"); }
    void viewWillDisappear(bool) override { note("willDisappear"); }
    void viewDidDisappear(bool) override { note("didDisappear"); }

private:
    void note(const char* call) { *journal_ << name_ + QLatin1Char('.') + QLatin1String(call); }
    QString name_;
    // Not owned: the journal must outlive the recorder.
    QStringList* journal_;
};

// A window with instant animations, a manual clock, and the log lines kept.
class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Timers::setManual(true);
        platform::Log::setSink([this](const QString& line) { logLines << line; });
        window = std::make_unique<platform::Window>();
        window->makeKeyAndVisible();
        driver = std::make_unique<platform::testing::Driver>(window.get());
    }
    void TearDown() override {
        // The driver was given a raw pointer to the window, so it goes first. The log sink goes
        // last: it captures this, and until then lines logged while closing still reach logLines.
        driver.reset();
        window.reset();
        platform::Timers::advance(60 * 60 * 1000);
        platform::Timers::setManual(false);
        platform::Log::setSink({});
    }
    std::shared_ptr<Recorder> screen(const QString& name) {
        return std::make_shared<Recorder>(name, &journal);
    }
    // The journal since the last call.
    QStringList take() {
        QStringList out = journal;
        journal.clear();
        return out;
    }

    QStringList journal;
    QStringList logLines;
    std::unique_ptr<platform::Window> window;
    std::unique_ptr<platform::testing::Driver> driver;
};
