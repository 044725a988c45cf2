#pragma once
// The Support page: the About, Restore and Support sections that fold under
// their titles, the support links, and the application's version. The page
// is the form's "pageNavSupport"; its widgets keep their object names, which
// the style sheets and tests address.

#include <QWidget>

class QAbstractButton;
class QLabel;

class SupportPanel : public QWidget {
    Q_OBJECT

public:
    explicit SupportPanel(QWidget *parent = nullptr);

    // Once the form has made the page's widgets: finds them, wires the
    // section toggles and watches the titles and the contact link.
    void setUp();
    // The link colour of the theme (white for dark); titles follow it.
    void setLinkColour(const QString &colour);
    void applyTheme(bool dark);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Section {
        QLabel *title = nullptr;
        QAbstractButton *toggle = nullptr;
        QWidget *body = nullptr;
        bool expanded = true;
    };

    void showLinks(const QString &colour);
    void toggle(Section &section);

    Section m_sections[3];
    QLabel *m_contactLink = nullptr;
    QLabel *m_guideLink = nullptr;
    QLabel *m_appLink = nullptr;
    QString m_supportAddress;
    QString m_linkColour = QStringLiteral("#000000");
};
