// Light and dark themes, the window settings in "product.ini" and the
// start-up size and position of the main window.

#include "gui/mainwindow.h"
#include "core/catalogue.h"
#include "core/settingsfiles.h"
#include "gui/mainwindow_form.h"
#include "gui/theme_display.h"
#include "gui/themesheet.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMovie>
#include <QScreen>
#include <QSettings>

namespace {

// The sheet most recently given to the application, shared by every window.
QString &appliedStyleSheet()
{
    // A function-local static: one string for the whole process, made on first call, which
    // changeStyle compares each new sheet against before applying it.
    static QString text;
    return text;
}

// Sheets start with "QPalette{background:#RRGGBB;}": the colour sits at 20.
constexpr int kPaletteColourPosition = 20;
constexpr int kPaletteColourLength = 7;

// X11 positions and sizes are 16-bit; no screen reaches further.
constexpr int kMaxScreenCoordinate = 32767;
// How long the first start waits for the desktop portal's answer.
constexpr int kPortalTimeoutMs = 500;

// A single zero in any field counts as no saved placement. A missing key reads as 0, so a file
// without window keys leads to centring, and so does a window saved with its left edge at exactly
// 0.
bool allNonZero(const QRect &rect)
{
    return rect.x() != 0 && rect.y() != 0 && rect.width() != 0 && rect.height() != 0;
}

bool onConnectedScreen(const QRect &rect)
{
    // Only the rectangle's centre is tested: a window half off a screen still counts as placed on
    // it, while one whose centre falls in a gap between screens does not.
    return QGuiApplication::screenAt(rect.center()) != nullptr;
}

// The portal wraps the value in one variant more than it declares.
QVariant unwrap(QVariant value)
{
    // Peels nested QDBusVariant layers until a plain value remains, so a variant holding a variant
    // holding 1 becomes 1.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

// Returns 1 only for the portal's "prefer dark" answer. No session bus, an error reply, an empty
// reply, or a light or no-preference answer all give 0, which is light. The call blocks the
// window's thread for at most kPortalTimeoutMs.
int MainWindow::desktopPrefersDark()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return 0;
    QDBusMessage read = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
    read << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
    const QDBusMessage reply = bus.call(read, QDBus::Block, kPortalTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qInfo().noquote() << "desktop colour scheme unknown:" << reply.errorName();
        return 0;
    }
    // 0 no preference, 1 prefer dark, 2 prefer light.
    const uint scheme = unwrap(reply.arguments().first()).toUInt();
    qInfo() << "desktop colour scheme:" << scheme;
    return scheme == 1 ? 1 : 0;
}

// Nothing changes when the sheet can't be read or equals the one already applied, so reapplying
// the same theme restyles no widget.
void MainWindow::changeStyle(const QString &templatePath, const QString &palettePath)
{
    const ThemeSheet sheet = loadThemeSheet(templatePath, palettePath);
    if (!sheet.read)
        return;
    QString text = sheet.text;
    // A leading byte-order mark is dropped before the comparison and before the colour is read,
    // since it would shift the colour's position by one.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    if (text == appliedStyleSheet())
        return;
    appliedStyleSheet() = text;
    // mid(20, 7) picks out "#RRGGBB". When that is not a colour, the palette stays as it was but
    // the sheet is still applied.
    const QColor colour(text.mid(kPaletteColourPosition, kPaletteColourLength));
    if (colour.isValid())
        QApplication::setPalette(QPalette(colour));
    else
        qWarning().noquote() << "style without palette colour:" << palettePath;
    qApp->setStyleSheet(text);
}

// dark is 0 or 1. It picks the support page's theme, the loading animation, the palette file and
// the list icons. It is stored in m_styleIndex, which saveWindowSettings writes out.
void MainWindow::applyTheme(int dark)
{
    ui->pageNavSupport->applyTheme(dark);
    ui->labelloading->setMovie(dark ? m_loadingMovieDark : m_loadingMovieLight);
    changeStyle(themeTemplatePath(), themePalettePath(dark));
    m_styleIndex = dark;

    const QIcon itemIcon(dark ? QStringLiteral(":/qss/dark/Orbit-icon-dark.png")
                              : QStringLiteral(":/qss/light/Orbit-icon-normal.png"));
    // The current camera item keeps its icon; every other item gets the theme's icon.
    for (int i = 0; i < ui->listWidgetCamera->count(); ++i) {
        QListWidgetItem *item = ui->listWidgetCamera->item(i);
        if (item == ui->listWidgetCamera->currentItem())
            continue;
        qDebug() << "Item-i:" << i;
        item->setIcon(itemIcon);
    }

    // With controls enabled, the pan and tilt arrows are redrawn from the current controls;
    // otherwise the pad is shown disabled. Either way the pad's images are redrawn for the new
    // theme.
    if (m_bControlsEnable) {
        updatePanArrows(controls().pan);
        updateTiltArrows(controls().tilt);
    } else {
        showPadDisabled();
    }
}

void MainWindow::toggleTheme()
{
    qInfo() << "Switch Style";
    m_isDarkTheme = !m_isDarkTheme;
    // The bool becomes an int here: applyTheme receives 1 for dark and 0 for light.
    applyTheme(m_isDarkTheme);
}

// Fills m_savedGeometry and m_styleIndex, which restoreWindowPlacement reads, and hands the
// manufacturer profile to the camera list.
void MainWindow::loadWindowSettings()
{
    const SettingsFiles files = settingsFiles();
    logSettingsFiles(files);
    const QString path = files.file;
    const ManufacturerProfile profile = loadManufacturerProfile(path);
    m_manufacturerCode = profile.code;
    m_manufacturerVid = profile.vid;
    m_cameraList.setProfile(profile.code, profile.vid);

    // No screen holds more than this: larger values would overflow the rectangle's arithmetic.
    const auto coordinate = [&path](const char *key, int low) {
        // For example, a stored width of 50000 becomes 32767 and a left of -40000 becomes -32767.
        // A missing or non-numeric value reads as 0. Sizes stay at 0 or above, while positions may
        // be negative for screens left of or above another.
        return qBound(low, readSetting(path, QLatin1String(key), 0).toInt(), kMaxScreenCoordinate);
    };
    m_savedGeometry = QRect(coordinate("/window/left", -kMaxScreenCoordinate),
                            coordinate("/window/top", -kMaxScreenCoordinate),
                            coordinate("/window/width", 0), coordinate("/window/height", 0));
    qInfo().noquote() << "pre main window pos:"
                      << QStringLiteral("%1 %2 %3 %4").arg(m_savedGeometry.x()).arg(m_savedGeometry.y())
                             .arg(m_savedGeometry.width()).arg(m_savedGeometry.height());
    const QVariant style = readSetting(path, QStringLiteral("/style/index"));
    // A file without a style entry takes the desktop's preference, so the first start follows the
    // desktop; after that the saved index decides.
    m_styleIndex = style.isValid() ? style.toInt() : desktopPrefersDark();
    qInfo() << "pre ui style:" << m_styleIndex;
}

void MainWindow::saveWindowSettings()
{
    // frameGeometry includes the window frame; restoreWindowPlacement takes the frame off again
    // when it resizes.
    const QRect frame = frameGeometry();
    const QString path = settingsFilePath();
    // The folder is created first so that QSettings has somewhere to write the file.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // When holdsSerializedValues is true for the file, nothing is written and the file stays as it
    // is.
    if (holdsSerializedValues(path))
        return;
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue(QStringLiteral("/window/left"), frame.x());
    settings.setValue(QStringLiteral("/window/top"), frame.y());
    settings.setValue(QStringLiteral("/window/width"), frame.width());
    settings.setValue(QStringLiteral("/window/height"), frame.height());
    settings.setValue(QStringLiteral("/style/index"), m_styleIndex);
    // sync writes now, so the status checked next reflects this write.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        qWarning().noquote() << "save window settings failed:" << settings.fileName();
}

// Physical pixels are the logical size times the device pixel ratio, rounded. For example, a
// 1920x1080 logical screen at 1.5 gives 2880x1620. chooseDisplayPlan receives both sizes and the
// ratio.
void MainWindow::adaptToScreen()
{
    const QScreen *display = screen();
    const QSize logical = display->geometry().size();
    const double scale = display->devicePixelRatio();
    qInfo() << "scale:" << scale;
    const DisplayPlan plan = chooseDisplayPlan(scale, qRound(logical.width() * scale),
                                               qRound(logical.height() * scale), logical);
    qInfo() << plan.name;
    applyDisplayPlan(plan);
}

void MainWindow::applyDisplayPlan(const DisplayPlan &plan)
{
    setMinimumSize(plan.minimumSize);
    // An invalid plan size keeps the current size; the minimum is still applied.
    if (plan.size.isValid())
        resize(plan.size);
    if (plan.maximize)
        ui->widgetTitle->clickMaximize();
    ui->scrollArea->setVerticalScrollBarPolicy(plan.scrollBarAlwaysOff ? Qt::ScrollBarAlwaysOff
                                                                       : Qt::ScrollBarAsNeeded);
}

void MainWindow::restoreWindowPlacement()
{
    const bool saved = allNonZero(m_savedGeometry);
    qInfo() << (saved ? "Set the last display position of the window." : "Set the default display position of the window.");
    // The flag first: the pad images that applyTheme refreshes follow it.
    m_isDarkTheme = m_styleIndex != 0;
    applyTheme(m_styleIndex);

    // Back where the user left it, unless that place is gone (a screen unplugged since).
    if (saved && !isMaximized() && onConnectedScreen(m_savedGeometry)) {
        // The saved values are the frame's: the frame goes back to them exactly.
        resize(m_savedGeometry.size() - (frameGeometry().size() - size()));
        // For example, a saved frame of 1000x700 around a 30-pixel title bar resizes the client to
        // 1000x670. move on a top-level widget places the frame's corner, so that corner lands on
        // the saved top-left.
        move(m_savedGeometry.topLeft());
        return;
    }
    // Otherwise the window is centred on the screen under the mouse, or on the primary screen when
    // the pointer is on none. For example, an area 1920 wide at x 0 with a window 1000 wide gives
    // x 460.
    QScreen *target = QGuiApplication::screenAt(QCursor::pos());
    if (!target)
        target = QGuiApplication::primaryScreen();
    const QRect area = target->geometry();
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
}
