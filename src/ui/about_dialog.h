// SPDX-License-Identifier: GPL-3.0-or-later
// The 정보 box: the program's name and version (the build's one version
// number, which `tarnwick-cli --version` prints too), its licence, the
// libraries it is built with and their licences, and Qt's own about box.
// Built completely by the constructor, so a test can read it without running
// it: the labels about_title, about_licence and about_notices, the
// QTreeWidget about_libraries and the button about_qt_button. GUI thread only.
#pragma once

#include <string>
#include <vector>

#include <QDialog>

namespace tarnwick {

// One library the program carries, as the box lists it.
struct ThirdPartyComponent {
    std::string name;
    std::string licence;  // an SPDX expression
};

// The version of this build ("0.1.0").
std::string program_version();
// The libraries of this build, in the order the box lists them.
std::vector<ThirdPartyComponent> third_party_components();

class AboutDialog : public QDialog {
    Q_OBJECT
  public:
    explicit AboutDialog(QWidget* owner);
};

}  // namespace tarnwick
