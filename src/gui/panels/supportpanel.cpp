/*
 * Runs the Support page: setUp looks up the widgets the form built by object name, makes each of
 * the three sections' buttons fold its body, and filters hover and press events on the titles and
 * the links. The colour passed to setLinkColour or applyTheme is kept in m_linkColour. showLinks
 * renders the contact link in that colour, and eventFilter reads it back to choose light or dark
 * title styles. setUp must run before either setter, because showLinks writes through the link
 * labels it looks up.
 */
#include "gui/panels/supportpanel.h"

#include "core/catalogue.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>

namespace {

const char kLinkHoverColor[] = "#d12631";
const char kDarkLinkColor[] = "#FFFFFF";

struct SectionTitleStyles {
    const char *normal;
    const char *hover;
};
constexpr SectionTitleStyles kLightTitles{"color: #4a4a4a;", "color: #000000;"};
constexpr SectionTitleStyles kDarkTitles{"color: #F2F2F2;", "color: #FFFFFF;"};

// Finds a descendant of type T with the given object name. A missing or differently typed widget
// ends the program through qFatal, so the stored pointers need no null checks later.
template <typename T>
T *part(QWidget *page, const char *name)
{
    T *widget = page->findChild<T *>(QLatin1String(name));
    if (!widget)
        qFatal("the Support page has no %s", name);
    return widget;
}

} // namespace

SupportPanel::SupportPanel(QWidget *parent)
    : QWidget(parent)
{
}

void SupportPanel::setUp()
{
    // Each row is one section: its title label, its fold button and its body, in the order
    // m_sections keeps them.
    const char *const names[][3] = {{"labelDevInfo", "btnDevInfoExtend", "widgetDevInfo"},
                                    {"labelDevUpdate", "btnDevUpdateExtend", "widgetDevUpdate"},
                                    {"labelDevSupport", "btnDevSupportExtend", "widgetDevSupport"}};
    for (int i = 0; i < 3; ++i) {
        Section &section = m_sections[i];
        section.title = part<QLabel>(this, names[i][0]);
        section.toggle = part<QAbstractButton>(this, names[i][1]);
        section.body = part<QWidget>(this, names[i][2]);
        section.toggle->setCheckable(true);
        // The lambda captures the index rather than a reference. The button's clicked signal,
        // which eventFilter also fires with click() when a title is pressed, flips that section's
        // expanded flag.
        connect(section.toggle, &QAbstractButton::clicked, this, [this, i] { toggle(m_sections[i]); });
    }
    m_contactLink = part<QLabel>(this, "labelHyperlinksContactSupport");
    m_guideLink = part<QLabel>(this, "labelHyperlinksQuickStartGuide");
    m_appLink = part<QLabel>(this, "labelHyperlinksApp");
    for (QLabel *label : {m_sections[0].title, m_sections[1].title, m_sections[2].title, m_contactLink, m_guideLink,
                          m_appLink}) {
        // Hover events reach the filter only with WA_Hover set. The two hidden links are watched
        // as well, but only the contact link reacts to hovering.
        label->installEventFilter(this);
        label->setAttribute(Qt::WA_Hover, true);
    }
    for (QLabel *label : {m_contactLink, m_guideLink, m_appLink}) {
        label->setOpenExternalLinks(true);
        label->setTextFormat(Qt::RichText);
    }
    // Shows "V1.0.4".
    part<QLabel>(this, "labelAppVer")->setText(QStringLiteral("V%1.%2.%3").arg(1).arg(0).arg(4));
    m_guideLink->hide();
    m_appLink->hide();
    // Read before showLinks, whose template puts this address into the contact link's href.
    m_supportAddress = supportAddress();
    showLinks(m_linkColour);
}

void SupportPanel::toggle(Section &section)
{
    // expanded starts true, so the first toggle hides the body.
    section.expanded = !section.expanded;
    section.body->setVisible(section.expanded);
}

void SupportPanel::setLinkColour(const QString &colour)
{
    m_linkColour = colour;
    showLinks(colour);
}

void SupportPanel::applyTheme(bool dark)
{
    setLinkColour(dark ? QStringLiteral("#FFFFFF") : QStringLiteral("#000000"));
    for (const Section &section : m_sections)
        section.title->setStyleSheet(QLatin1String(dark ? kDarkTitles.normal : kLightTitles.normal));
}

void SupportPanel::showLinks(const QString &colour)
{
    // %1 is the support address, which gets a trailing slash in the href, and %2 is the colour.
    // The two-string arg fills both in one pass.
    const QString templ = tr("<style> a {text-decoration: none} </style><a style='color: %2;' href=\"%1/\">Contact Support");
    m_contactLink->setText(templ.arg(m_supportAddress, colour));
    m_guideLink->setText(tr("Documentation"));
    m_appLink->setText(tr("Application and Firmware"));
}

bool SupportPanel::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    const bool hoverOn = type == QEvent::HoverEnter || type == QEvent::HoverMove;
    const bool hoverOff = type == QEvent::HoverLeave;
    const bool press = type == QEvent::MouseButtonPress
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton;

    // Dark title styles are chosen only when the link colour is exactly "#FFFFFF", as
    // applyTheme(true) sets it. Any other colour from setLinkColour gives light titles.
    const bool dark = m_linkColour == QLatin1String(kDarkLinkColor);
    for (const Section &section : m_sections) {
        if (watched != section.title)
            continue;
        const SectionTitleStyles &styles = dark ? kDarkTitles : kLightTitles;
        if (hoverOn || hoverOff)
            section.title->setStyleSheet(QLatin1String(hoverOn ? styles.hover : styles.normal));
        if (press)
            section.toggle->click();
        // A left press on a title clicks the section's button and is consumed, so the label never
        // sees it. Hovers and all other events pass on as unhandled.
        return press;
    }

    // Presses on the link labels pass on: the label opens its link on release
    // only when it saw the press.
    if (watched == m_contactLink && (hoverOn || hoverOff))
        showLinks(hoverOn ? QLatin1String(kLinkHoverColor) : m_linkColour);
    return QWidget::eventFilter(watched, event);
}
