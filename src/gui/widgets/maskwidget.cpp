/*
 * Dims a window while a named dialog is open. The mask is a hidden child of the main widget, and
 * its event filter is installed on the whole application. It shows the mask over the window when
 * an object whose objectName is in dialogNames is shown, and hides it when such an object is
 * hidden.
 */
#include "gui/widgets/maskwidget.h"

#include <QApplication>
#include <QPainter>

MaskWidget::MaskWidget(QWidget *mainWidget, const QStringList &dialogNames)
    : QWidget(mainWidget), mainWidget(mainWidget), dialogNames(dialogNames)
{
    setObjectName(QStringLiteral("MaskWidget"));
    hide();
    qApp->installEventFilter(this);
    mainWidget->installEventFilter(this);
    cover();
}

MaskWidget::~MaskWidget()
{
    qApp->removeEventFilter(this);
}

void MaskWidget::setDialogNames(const QStringList &dialogNames)
{
    this->dialogNames = dialogNames;
}

void MaskWidget::setBgColor(const QColor &bgColor)
{
    m_color = bgColor;
    update();
}

void MaskWidget::setOpacity(double opacity)
{
    // Clamped to 0 through 1, so 1.5 paints fully opaque and -0.2 paints nothing.
    m_opacity = qBound(0.0, opacity, 1.0);
    update();
}

void MaskWidget::cover()
{
    if (!mainWidget)
        return;
    // Uses the parent's rect in the parent's own coordinates, since the mask is its child. raise
    // keeps the mask above its siblings.
    setGeometry(mainWidget->rect());
    raise();
}

bool MaskWidget::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
        if (dialogNames.contains(watched->objectName()) && mainWidget) {
            // A non-widget object with a matching name still shows the mask, but leaves no dialog
            // to keep active.
            m_dialog = watched->isWidgetType() ? static_cast<QWidget *>(watched)->window() : nullptr;
            cover();
            show();
            if (m_dialog) {
                // Without a window manager activation does not raise.
                m_dialog->raise();
                m_dialog->activateWindow();
            }
        }
        break;
    case QEvent::Hide:
        if (dialogNames.contains(watched->objectName())) {
            hide();
            m_dialog = nullptr;
        }
        break;
    case QEvent::Resize:
        if (watched == mainWidget)
            cover();
        break;
    case QEvent::WindowActivate:
        // The dialog keeps the focus while the window under it is dimmed.
        if (watched == mainWidget && isVisible() && m_dialog)
            m_dialog->activateWindow();
        break;
    default:
        break;
    }
    // The filter never consumes an event; it only watches.
    return QWidget::eventFilter(watched, event);
}

void MaskWidget::paintEvent(QPaintEvent *)
{
    QColor colour = m_color;
    colour.setAlphaF(m_opacity);
    QPainter painter(this);
    painter.fillRect(rect(), colour);
}
