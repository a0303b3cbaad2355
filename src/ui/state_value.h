// Observable state values that the form's controls are bound to: a text value
// and a boolean value. A user action on a bound control writes the value; a
// write by the program updates every bound control at once. Observers are told
// after every write, also when the value did not change. GUI thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QMetaObject>
#include <QPointer>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QWidget;

namespace tarnwick {

using ObserverId = int;

// Observers of one value; a callback may add or remove observers while it runs.
class ObserverList {
  public:
    ObserverId add(std::function<void()> observer);
    void remove(ObserverId id);
    void notify() const;

  private:
    std::vector<std::pair<ObserverId, std::function<void()>>> _observers;
    ObserverId _next_id = 1;
};

// UTF-8 text. Bindable to a read-only drop-down list (the value is the item's
// text), a text entry and a label (display only).
class TextValue {
  public:
    explicit TextValue(std::string initial = {});
    ~TextValue();
    TextValue(const TextValue&) = delete;
    TextValue& operator=(const TextValue&) = delete;

    std::string get() const { return _value; }
    void set(std::string value);

    ObserverId add_observer(std::function<void()> observer) {
        return _observers.add(std::move(observer));
    }
    void remove_observer(ObserverId id) { _observers.remove(id); }

    // The control shows the value from now on. A combo box writes the value
    // when the user picks an item (also the current one); an entry at every
    // edit by the user.
    void bind(QComboBox* combo);
    void bind(QLineEdit* entry);
    void bind(QLabel* label);

  private:
    void _show_in(QWidget* widget) const;
    void _write_from_user(std::string value);

    std::string _value;
    ObserverList _observers;
    std::vector<QPointer<QWidget>> _widgets;
    std::vector<QMetaObject::Connection> _connections;
};

class BoolValue {
  public:
    explicit BoolValue(bool initial = false);
    ~BoolValue();
    BoolValue(const BoolValue&) = delete;
    BoolValue& operator=(const BoolValue&) = delete;

    bool get() const { return _value; }
    void set(bool value);

    ObserverId add_observer(std::function<void()> observer) {
        return _observers.add(std::move(observer));
    }
    void remove_observer(ObserverId id) { _observers.remove(id); }

    // A tick or untick by the user (mouse or keyboard) writes the value.
    void bind(QCheckBox* check);

  private:
    void _show_all() const;

    bool _value = false;
    ObserverList _observers;
    std::vector<QPointer<QCheckBox>> _checks;
    std::vector<QMetaObject::Connection> _connections;
};

}  // namespace tarnwick
