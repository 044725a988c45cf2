// Form wiring, widget set-up and page navigation of the main window.
// The constructor (src/core/mainwindow.cpp) calls setupShell() right after
// ui->setupUi(this).

#include "gui/controlmessages.h"
#include "gui/mainwindow.h"
#include "core/catalogue.h"
#include "gui/widgets/framelesswindow.h"
#include "gui/mainwindow_form.h"
#include "gui/widgets/maskwidget.h"
#include "gui/widgets/titlebar.h"

#include <QDebug>
#include <QSignalBlocker>
#include <QMovie>

namespace {

void checkOnly(const QList<QAbstractButton *> &buttons, QAbstractButton *checked)
{
    // Passing nullptr, or a button not in the list, unchecks every button.
    for (QAbstractButton *button : buttons)
        button->setChecked(button == checked);
}

// Each button is appended in the given order, so its position in the list is its page index for
// showPageOf.
void wireButtons(QList<QAbstractButton *> &list, std::initializer_list<QToolButton *> buttons,
                 MainWindow *window, void (MainWindow::*slot)())
{
    for (QToolButton *button : buttons) {
        list.append(button);
        button->setCheckable(true);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        QObject::connect(button, &QToolButton::clicked, window, slot);
    }
}

// Grey when off, accent when checked; the same in both themes.
QIcon navigationIcon(const QString &name)
{
    // Off gives the grey image and On the checked image. The light folder is used in both themes.
    QIcon icon;
    icon.addFile(QStringLiteral(":/qss/light/icon-nav-%1.png").arg(name), QSize(), QIcon::Normal, QIcon::Off);
    icon.addFile(QStringLiteral(":/qss/light/icon-nav-%1-checked.png").arg(name), QSize(), QIcon::Normal, QIcon::On);
    return icon;
}

// Checks the button and shows the page of the same index; -1 when the button
// is not in the list.
int showPageOf(const QList<QAbstractButton *> &buttons, QStackedWidget *pages, QAbstractButton *button)
{
    const int index = buttons.indexOf(button);
    if (index < 0)
        return index;
    checkOnly(buttons, button);
    pages->setCurrentIndex(index);
    return index;
}

} // namespace

void MainWindow::setupShell()
{
    connectControlPage();
    connectFeaturePage();
    connect(ui->widgetTitle, &titleBar::themeClicked, this, &MainWindow::toggleTheme);
    connect(ui->btnAutoFramingPrompt, &QPushButton::clicked, this, &MainWindow::explainAutoFraming);
    connect(ui->btnFlickerPrompt, &QPushButton::clicked, this, &MainWindow::explainAntiFlicker);
    connect(ui->btnHDRPrompt, &QPushButton::clicked, this, &MainWindow::explainHdr);
    connect(ui->btnMicEnablePrompt, &QPushButton::clicked, this, &MainWindow::explainMic);
    connect(ui->btnUpgrade, &QPushButton::clicked, this, &MainWindow::chooseUpgradePackage);

    m_frameless = new FramelessWindow(this);

    wireButtons(m_navButtons, {ui->btnNavControl, ui->btnNavSupport}, this, &MainWindow::showNavigationPage);
    // click() runs showNavigationPage with this button as sender, so the first page shows and its
    // button is checked from the start. The buttons must be wired first for this to work.
    ui->btnNavControl->click();
    wireButtons(m_controlButtons, {ui->btnVideoControl, ui->btnColorControl}, this, &MainWindow::showControlTab);
    ui->btnVideoControl->click();
    wireButtons(m_fieldButtons, {ui->btn90, ui->btn78, ui->btn65}, this, &MainWindow::fieldOfViewClicked);
    ui->btnNavControl->setIcon(navigationIcon(QStringLiteral("controls")));
    ui->btnNavSupport->setIcon(navigationIcon(QStringLiteral("support")));

    ui->pageNavSupport->setUp();
    // previewLabelEvent relies on these filters and the WA_Hover attribute to get hover events on
    // the preview and the two icons.
    for (QLabel *label : {ui->labPreview, ui->labelCamera, ui->labelStop}) {
        label->installEventFilter(this);
        label->setAttribute(Qt::WA_Hover, true);
    }

    for (QAbstractButton *button : {ui->btnHDR, ui->btnHD, ui->btnAutoFocus, ui->btnMute})
        button->setCheckable(true);

    for (QAbstractButton *button : {ui->btnCameraUp, ui->btnCameraDown, ui->btnCameraLeft, ui->btnCameraRight}) {
        button->setAutoRepeat(true);
        // A held arrow repeats its move after 500 ms, then every 200 ms while it stays pressed.
        button->setAutoRepeatDelay(500);
        button->setAutoRepeatInterval(200);
    }

    // The same step of 10 that the +/- keys use in cameraKeyEvent.
    ui->sliderZoom->setSingleStep(10);

    ui->progressBarUpdate->setRange(0, 100);
    ui->progressBarUpdate->setValue(0);
    ui->progressBarUpdate->hide();

    ui->listWidgetCamera->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui->listWidgetCamera->setIconSize(QSize(66, 36));

    ui->labelloading->setScaledContents(true);
    for (QLabel *label : {ui->labelloading, ui->labelCamera, ui->labelStop})
        label->setStyleSheet(QStringLiteral("border:0px"));
    m_loadingMovieLight = new QMovie(QStringLiteral(":/qss/light/loading.gif"), QByteArray(), this);
    m_loadingMovieDark = new QMovie(QStringLiteral(":/qss/dark/loading.gif"), QByteArray(), this);
    // Both loading animations play at three times normal speed, 300 percent.
    m_loadingMovieLight->setSpeed(300);
    m_loadingMovieDark->setSpeed(300);
    ui->labelloading->setMovie(m_loadingMovieLight);

    for (QWidget *widget : std::initializer_list<QWidget *>{
             ui->labelHDR_3, ui->btnHDR, ui->widget_14,
             ui->labelAuto, ui->checkBoxBrigtness, ui->checkBoxContract, ui->checkBoxHue, ui->checkBoxSaturation,
             ui->checkBoxSharpness, ui->widgetAngle, ui->widgetMFocus, ui->widget_11, ui->widget_12})
        widget->hide();

    // The controls stay off until selectCamera opens a camera and turns them on.
    setControlsEnabled(false);

    rememberPristineRows();

    new MaskWidget(this, {QStringLiteral("FormUpgrade"), QStringLiteral("FormAbnormal"),
                          QStringLiteral("FormCustomizeMessagebox")});
}

void MainWindow::showNavigationPage()
{
    // sender() is the clicked button. A click that did not come from one of m_navButtons returns
    // -1 and changes nothing. Returning to the first page with a camera open refreshes the
    // sliders.
    const int page = showPageOf(m_navButtons, ui->stackedWidgetMain, qobject_cast<QAbstractButton *>(sender()));
    if (page == 0 && m_isOpened)
        slotUpdateSliderValue(true);
}

void MainWindow::showControlTab()
{
    // Refreshes the sliders when the second control tab, the Color tab, is shown while a camera is
    // open.
    const int page = showPageOf(m_controlButtons, ui->stackedWidgetControl, qobject_cast<QAbstractButton *>(sender()));
    if (page == 1 && m_isOpened)
        slotUpdateSliderValue(true);
}

// Button order btn90, btn78, btn65 gives field-of-view values 0, 1 and 2. All buttons are
// unchecked first, so the one checked at the end is the clicked one or the value read back.
void MainWindow::fieldOfViewClicked()
{
    auto *clicked = qobject_cast<QAbstractButton *>(sender());
    const int index = m_fieldButtons.indexOf(clicked);
    if (index < 0)
        return;
    checkOnly(m_fieldButtons, nullptr);

    if (m_bAngleFromDevice) {
        // A value the camera model read (and sent back): only shown.
        m_bAngleFromDevice = false;
        clicked->setChecked(true);
        return;
    }
    // A user's choice first brings the camera home, so the new field of view
    // starts from the centre (the camera model does both).
    const ControlCache &c = controls();
    const bool awayFromHome = c.pan != 0 || c.tilt != 0 || c.zoom != lumora::camera::kNoZoom;
    if (awayFromHome)
        m_bCancelTips = true;
    clicked->setChecked(true);
    const lumora::camera::SetResult result = m_camera.set(lumora::camera::Feature::FieldOfView, index);
    if (awayFromHome) {
        updatePanArrows(c.pan);
        updateTiltArrows(c.tilt);
        {
            const QSignalBlocker blocker(ui->sliderZoom);
            ui->sliderZoom->setValue(c.zoom);
        }
        updatePadEnabled(true, c.zoom);
        // zoomTaken gets the lowest zoom of the range, matching the camera's return home.
        zoomTaken(c.zoomRange.minimum);
    }
    if (result.sent)
        return;
    showMessageBox(tr(controlmessages::kSettingTimeout));
    // Only shown, not sent again: a camera refusing every change would
    // otherwise bring the timeout box back forever.
    if (result.readBack && result.value >= 0 && result.value < m_fieldButtons.size())
        checkOnly(m_fieldButtons, m_fieldButtons.at(result.value));
}
