#pragma once
// The window's own title bar: theme, minimize, maximize and close buttons at
// the right end of a 45-px strip. The theme button is the window's to handle.

#include <QWidget>

class QPushButton;

class titleBar : public QWidget {
    Q_OBJECT

public:
    explicit titleBar(QWidget *parent = nullptr);
    ~titleBar() override;

    void updateMaximizeButton(bool maximized);
    void clickMaximize();

    QPushButton *maximizeButton() const { return m_btnMaximize; }

Q_SIGNALS:
    void themeClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private Q_SLOTS:
    void onClicked();

private:
    QPushButton *m_btnModeLight = nullptr;
    QPushButton *m_btnMinimize = nullptr;
    QPushButton *m_btnMaximize = nullptr;
    QPushButton *m_btnCloseWindow = nullptr;
};
