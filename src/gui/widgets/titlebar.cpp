/*
 * Builds a custom title bar of four fixed-size buttons, pushed to the right by a leading stretch,
 * that act on the top-level window the bar sits in. Minimize, maximize and close all go through
 * onClicked, which tells them apart by sender(). The theme button only forwards its click as
 * themeClicked. Double-clicking the bar and calling clickMaximize both reach the same maximize
 * path, which updates the button's look after the switch.
 */
#include "gui/widgets/titlebar.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>

namespace {

const char kRestoreLook[] =
    "QPushButton{border-image:url(:/qss/light/icon-normal.png)center no-repeat;}"
    "QPushButton:hover{border-image: url(:/qss/light/icon-normal-hover.png)center no-repeat;}"
    "QPushButton:pressed{border-image: url(:/qss/light/icon-normal-hover.png)center no-repeat;}";
const char kMaximizeLook[] =
    "QPushButton{border-image:url(:/qss/light/icon-max.png)center no-repeat;}"
    "QPushButton:hover{border-image: url(:/qss/light/icon-max-hover.png)center no-repeat;}"
    "QPushButton:pressed{border-image: url(:/qss/light/icon-max-hover.png)center no-repeat;}";

QPushButton *makeButton(QWidget *parent, const char *name, int iconSide)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setFixedSize(36, 36);
    button->setIconSize(QSize(iconSide, iconSide));
    button->setFlat(true);
    // Buttons take no focus, so clicking one leaves keyboard focus where it was.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

titleBar::titleBar(QWidget *parent)
    : QWidget(parent)
{
    setFixedHeight(45);
    m_btnModeLight = makeButton(this, "btnModeLight", 24);
    m_btnMinimize = makeButton(this, "btnMinimize", 36);
    m_btnMaximize = makeButton(this, "btnMaximize", 36);
    m_btnCloseWindow = makeButton(this, "btnCloseWindow", 36);
    m_btnModeLight->setToolTip(tr("Switch theme"));
    m_btnMinimize->setToolTip(tr("Minimize"));
    m_btnMaximize->setToolTip(tr("Maximize"));
    m_btnCloseWindow->setToolTip(tr("Close"));

    auto *layout = new QHBoxLayout(this);
    layout->setSpacing(0);
    layout->addStretch();
    for (QPushButton *button : {m_btnModeLight, m_btnMinimize, m_btnMaximize, m_btnCloseWindow})
        layout->addWidget(button);

    connect(m_btnModeLight, &QPushButton::clicked, this, &titleBar::themeClicked);
    for (QPushButton *button : {m_btnMinimize, m_btnMaximize, m_btnCloseWindow})
        connect(button, &QPushButton::clicked, this, &titleBar::onClicked);
}

titleBar::~titleBar() = default;

void titleBar::onClicked()
{
    auto *button = qobject_cast<QPushButton *>(sender());
    QWidget *window = this->window();
    // Returns when the slot was reached other than through a button signal, where sender() is null
    // or not a push button.
    if (!button || !window->isWindow())
        return;
    if (button == m_btnMinimize) {
        window->showMinimized();
    } else if (button == m_btnMaximize) {
        if (window->isMaximized())
            window->showNormal();
        else
            window->showMaximized();
        // Reads the state after the switch. A maximized window gets the restore icon and tooltip,
        // and a normal one gets the maximize icon.
        updateMaximizeButton(window->isMaximized());
    } else if (button == m_btnCloseWindow) {
        window->close();
    }
}

void titleBar::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Emitting the button's signal directly makes sender() the maximize button, so onClicked
    // toggles the window just as a real click would.
    Q_EMIT m_btnMaximize->clicked(false);
    QWidget::mouseDoubleClickEvent(event);
}

void titleBar::updateMaximizeButton(bool maximized)
{
    m_btnMaximize->setStyleSheet(QLatin1String(maximized ? kRestoreLook : kMaximizeLook));
    m_btnMaximize->setToolTip(maximized ? tr("Restore") : tr("Maximize"));
}

void titleBar::clickMaximize()
{
    m_btnMaximize->click();
}
