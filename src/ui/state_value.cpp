#include "ui/state_value.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

namespace tarnwick {

ObserverId ObserverList::add(std::function<void()> observer) {
    const ObserverId id = _next_id++;
    _observers.emplace_back(id, std::move(observer));
    return id;
}

void ObserverList::remove(ObserverId id) {
    std::erase_if(_observers, [id](const auto& entry) { return entry.first == id; });
}

void ObserverList::notify() const {
    // A copy, so that an observer may change the list while we walk it.
    const auto observers = _observers;
    for (const auto& [id, observer] : observers) {
        if (observer) observer();
    }
}

// ---------------------------------------------------------------- TextValue

TextValue::TextValue(std::string initial) : _value(std::move(initial)) {}

TextValue::~TextValue() {
    for (const auto& connection : _connections) QObject::disconnect(connection);
}

void TextValue::set(std::string value) {
    _value = std::move(value);
    for (const auto& widget : _widgets) {
        if (widget) _show_in(widget);
    }
    _observers.notify();
}

void TextValue::_write_from_user(std::string value) {
    // Same path as a program write: other controls bound to this value follow;
    // the control that was edited already shows the text and is left alone.
    set(std::move(value));
}

void TextValue::_show_in(QWidget* widget) const {
    const QString text = QString::fromStdString(_value);
    if (auto* entry = qobject_cast<QLineEdit*>(widget)) {
        // Setting an unchanged text would move the cursor while the user types.
        if (entry->text() != text) entry->setText(text);
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        const int index = combo->findText(text, Qt::MatchExactly);
        if (combo->currentIndex() != index) combo->setCurrentIndex(index);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        if (label->text() != text) label->setText(text);
    }
}

void TextValue::bind(QComboBox* combo) {
    _widgets.emplace_back(combo);
    _show_in(combo);
    // `activated` comes only from the user (mouse, keys, wheel), never from
    // setCurrentIndex, so a program write cannot echo back.
    _connections.push_back(QObject::connect(
        combo, &QComboBox::activated, combo,
        [this, combo](int) { _write_from_user(combo->currentText().toStdString()); }));
}

void TextValue::bind(QLineEdit* entry) {
    _widgets.emplace_back(entry);
    _show_in(entry);
    // `textEdited` is the user's edit only; setText does not emit it.
    _connections.push_back(
        QObject::connect(entry, &QLineEdit::textEdited, entry,
                         [this](const QString& text) { _write_from_user(text.toStdString()); }));
}

void TextValue::bind(QLabel* label) {
    _widgets.emplace_back(label);
    _show_in(label);
}

// ---------------------------------------------------------------- BoolValue

BoolValue::BoolValue(bool initial) : _value(initial) {}

BoolValue::~BoolValue() {
    for (const auto& connection : _connections) QObject::disconnect(connection);
}

void BoolValue::set(bool value) {
    _value = value;
    _show_all();
    _observers.notify();
}

void BoolValue::_show_all() const {
    for (const auto& check : _checks) {
        if (check && check->isChecked() != _value) check->setChecked(_value);
    }
}

void BoolValue::bind(QCheckBox* check) {
    _checks.emplace_back(check);
    check->setChecked(_value);
    // `clicked` is the user's tick (mouse or space key); setChecked does not emit it.
    _connections.push_back(QObject::connect(check, &QCheckBox::clicked, check,
                                            [this](bool checked) { set(checked); }));
}

}  // namespace tarnwick
