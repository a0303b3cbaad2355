// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/widget_helpers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

namespace tarnwick::test {

void pick(QComboBox* combo, const char* label) {
    const int index = combo->findText(QString::fromUtf8(label));
    ASSERT_GE(index, 0) << label;
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

void type_into(QLineEdit* entry, const std::string& text) {
    ASSERT_TRUE(entry->isEnabled()) << entry->objectName().toStdString();
    entry->setFocus();
    entry->selectAll();
    QKeyEvent erase(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QApplication::sendEvent(entry, &erase);
    for (const QChar ch : QString::fromStdString(text)) {
        QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(entry, &key);
    }
}

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout_ms) return false;
        // Waits for events (timers, posted outcomes) for a moment instead of spinning.
        QEventLoop slice;
        QTimer::singleShot(10, &slice, &QEventLoop::quit);
        slice.exec();
    }
    return true;
}

}  // namespace tarnwick::test
