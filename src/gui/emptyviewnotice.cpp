#include "gui/emptyviewnotice.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QLabel>

EmptyViewNotice::EmptyViewNotice(QAbstractItemView *view) : QObject(view), view(view), label(new QLabel(view->viewport()))
{
    label->setObjectName(QStringLiteral("labelEmptyViewNotice"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setMargin(12);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->hide();
    view->viewport()->installEventFilter(this);
}

void EmptyViewNotice::setText(const QString &text)
{
    label->setText(text);
    place();
}

QString EmptyViewNotice::text() const { return label->text(); }

bool EmptyViewNotice::isShown() const { return !label->isHidden(); }

void EmptyViewNotice::place()
{
    const bool empty = !view->model() || view->model()->rowCount(view->rootIndex()) == 0;
    label->setGeometry(view->viewport()->rect());
    label->setVisible(empty && !label->text().isEmpty());
}

bool EmptyViewNotice::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == view->viewport() && event->type() == QEvent::Resize)
        place();
    return QObject::eventFilter(watched, event);
}
