// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/about_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "tarnwick_version.h"

namespace tarnwick {

namespace {

// Builds a window that shows the program's version, a licence summary and a two-column table of
// libraries, one above the other in a single column. The constructor takes its labels from
// text_label, its version text from program_version() and its table rows from
// third_party_components(). That list grows with a build macro, so the table follows the build's
// configuration. The dialog keeps no state of its own: the widgets are children of the window,
// which deletes them.
QLabel* text_label(QWidget* parent, const char* name, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromUtf8(name));
    // Without this QLabel guesses the format, and a text that looks like markup would be rendered
    // as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

}  // namespace

std::string program_version() { return TARNWICK_VERSION; }

std::vector<ThirdPartyComponent> third_party_components() {
    std::vector<ThirdPartyComponent> components = {
        {"Qt 6", "LGPL-3.0-only"},
        {"libjpeg-turbo", "IJG AND BSD-3-Clause AND Zlib"},
        {"libpng", "libpng-2.0"},
        {"zlib", "Zlib"},
        {"libwebp", "BSD-3-Clause"},
        {"libdeflate", "MIT"},
        {"Little CMS", "MIT"},
        {"libimagequant", "GPL-3.0-or-later"},
        {"giflib", "MIT"},
        {"libtiff", "libtiff"},
        {"nlohmann/json", "MIT"},
        {"spdlog", "MIT"},
        {"{fmt}", "MIT"},
    };
#ifdef TARNWICK_WITH_HEIF
    // Appended after the fixed entries, so these rows come last: 13 rows without the macro, 18
    // with it.
    components.push_back({"libheif", "LGPL-3.0-or-later"});
    components.push_back({"libde265", "LGPL-3.0-or-later"});
    components.push_back({"dav1d", "BSD-2-Clause"});
    components.push_back({"libaom", "BSD-2-Clause"});
    components.push_back({"x265", "GPL-2.0-or-later"});
#endif
    return components;
}

AboutDialog::AboutDialog(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("about_dialog"));
    setWindowTitle(QStringLiteral("Tarnwick 정보"));
    resize(520, 520);
    auto* column = new QVBoxLayout(this);

    auto* title =
        text_label(this, "about_title",
                   QStringLiteral("Tarnwick ") + QString::fromStdString(program_version()));
    QFont big = title->font();
    // Scales the style's own font rather than setting a fixed size: 10 pt becomes 15 pt.
    big.setPointSizeF(big.pointSizeF() * 1.5);
    big.setBold(true);
    title->setFont(big);
    column->addWidget(title);
    column->addWidget(text_label(this, "about_summary",
                                 QStringLiteral("사진의 크기를 줄이고 형식을 변환하는 프로그램")));
    column->addSpacing(6);
    column->addWidget(text_label(
        this, "about_licence",
        QStringLiteral("이 프로그램은 자유 소프트웨어입니다. GNU 일반 공중 사용 허가서 버전 3 "
                       "또는 그 이후 버전(GPL-3.0-or-later)에 따라 재배포하거나 수정할 수 "
                       "있습니다. 이 프로그램은 유용하게 쓰이기를 바라며 배포되지만, 상품성이나 "
                       "특정 목적 적합성을 포함한 어떠한 보증도 하지 않습니다.")));
    column->addSpacing(6);
    column->addWidget(
        text_label(this, "about_libraries_heading", QStringLiteral("함께 쓰는 라이브러리:")));

    auto* table = new QTreeWidget(this);
    table->setObjectName(QStringLiteral("about_libraries"));
    table->setColumnCount(2);
    table->setHeaderLabels({QStringLiteral("라이브러리"), QStringLiteral("라이선스")});
    table->setRootIsDecorated(false);
    table->setItemsExpandable(false);
    table->setUniformRowHeights(true);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->header()->resizeSection(0, 180);
    table->header()->setStretchLastSection(true);
    for (const ThirdPartyComponent& component : third_party_components()) {
        // The tree takes ownership of each item, so nothing here deletes them.
        table->addTopLevelItem(new QTreeWidgetItem(
            {QString::fromStdString(component.name), QString::fromStdString(component.licence)}));
    }
    // The stretch of 1 gives the table the spare height when the window grows; the labels and
    // buttons have none.
    column->addWidget(table, 1);
    column->addWidget(
        text_label(this, "about_notices", QStringLiteral("자세한 내용은 THIRD-PARTY-NOTICES.txt")));

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* about_qt =
        buttons->addButton(QStringLiteral("Qt 정보"), QDialogButtonBox::HelpRole);
    about_qt->setObjectName(QStringLiteral("about_qt_button"));
    // Connected to the button itself: a HelpRole button does not emit accepted(), so the dialog
    // stays open behind Qt's box.
    connect(about_qt, &QPushButton::clicked, this, [this] { QApplication::aboutQt(); });
    QPushButton* close = buttons->addButton(QStringLiteral("닫기"), QDialogButtonBox::AcceptRole);
    close->setDefault(true);
    // The close button reaches accept() through its AcceptRole, which makes the button box emit
    // accepted().
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    column->addWidget(buttons);
}

}  // namespace tarnwick
