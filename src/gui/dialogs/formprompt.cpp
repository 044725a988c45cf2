/*
 * Sets up the help bubble as a frameless, always-on-top grey widget with rounded corners, hidden
 * by its close button; each new text resizes the bubble so that every line shows without
 * scrolling.
 */
#include "gui/dialogs/formprompt.h"
#include "gui/widgets/roundedcorners.h"
#include "ui_formprompt.h"

#include <QTextDocument>
#include <QtMath>

FormPrompt::FormPrompt(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::FormPrompt)
{
    ui->setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setStyleSheet(QStringLiteral("QWidget{background-color: #DCDCDC;}"));
    installRoundedCorners(this);
    connect(ui->btnClose, &QPushButton::clicked, this, &FormPrompt::closeBubble);
}

FormPrompt::~FormPrompt()
{
    delete ui;
}

void FormPrompt::setPromptText(const QString &text)
{
    ui->textEditContent->setText(text);
    fitHeightToText();
}

void FormPrompt::fitHeightToText()
{
    // The help texts run to several lines: grow rather than scroll.
    layout()->activate();
    QTextEdit *edit = ui->textEditContent;
    QTextDocument *document = edit->document();
    // Wrapping the document at the viewport's width makes its height the one it will actually be
    // shown at.
    document->setTextWidth(edit->viewport()->width());
    // The edit's frame around its viewport is added back, so the edit's height fits the whole
    // document.
    const int chrome = edit->height() - edit->viewport()->height();
    const int editHeight = qCeil(document->size().height()) + chrome;
    // The rest of the bubble keeps its height and only the edit's share changes, so the bubble
    // grows or shrinks by the difference.
    resize(width(), height() - edit->height() + editHeight);
}

QString FormPrompt::promptText() const
{
    return ui->textEditContent->toPlainText();
}

void FormPrompt::closeBubble()
{
    if (isVisible())
        hide();
}
