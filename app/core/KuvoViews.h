#pragma once

#include "Controls.h"
#include "TableView.h"

// Scrolling areas of form screens: a tap (not a drag) inside reaches the screen behind,
// which closes the keyboard.
class KuvoScrollView : public platform::ScrollView {
public:
    explicit KuvoScrollView(QWidget* parent = nullptr) : platform::ScrollView(parent) {
        setForwardsTaps(true);
    }
};

class KuvoTableView : public platform::TableView {
public:
    explicit KuvoTableView(QWidget* parent = nullptr) : platform::TableView(parent) {
        setForwardsTaps(true);
    }
};
