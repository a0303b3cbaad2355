// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers for the widget tests: finding a window's widgets by their object
// names, acting on them as a user does, and running the event loop until
// something has happened. GUI thread only.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include <QObject>
#include <QString>

class QComboBox;
class QLineEdit;

namespace tarnwick::test {

// The descendant of `parent` of type W named `name`. Throws when there is
// none, which fails the test that asked.
template <class W>
W* find_widget(const QObject* parent, const char* name) {
    W* found = parent->findChild<W*>(QString::fromUtf8(name));
    if (found == nullptr) throw std::runtime_error(std::string("no widget named ") + name);
    return found;
}

// A user's pick in a drop-down list: the index moves and `activated` fires.
void pick(QComboBox* combo, const char* label);

// A user's typing: the entry's text is replaced key by key, each key an edit
// (`textEdited`). The entry must be enabled, as for a user.
void type_into(QLineEdit* entry, const std::string& text);

// Runs the event loop until `done` holds; false when it still does not after
// `timeout_ms`. The bound only keeps a broken build from hanging; it is not
// a measurement.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 60000);

}  // namespace tarnwick::test
