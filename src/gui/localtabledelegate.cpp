/*
 * Paints a button in each cell that has a button text and turns mouse and key input on it into
 * buttonClicked. Mouse events arrive through editorEvent(), which remembers the pressed cell in
 * `pressed` until a release; paint() reads the same index to draw that button sunken. Keys are
 * caught earlier, by an event filter on the view, and need no pressed state. Cells without a
 * button text are left to QStyledItemDelegate.
 */
#include "gui/localtabledelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

namespace {

QStyle *styleOf(const QStyleOptionViewItem &option)
{
    return option.widget ? option.widget->style() : QApplication::style();
}

QStyleOptionButton buttonOption(const QStyleOptionViewItem &option, const QString &text)
{
    QStyleOptionButton button;
    // initFrom() describes the whole view, so it has to come first: the rectangle, font metrics
    // and state of the single cell then replace the view's. Keeping the view's state would draw
    // every button as focused whenever the view has the focus.
    button.initFrom(option.widget);
    button.rect = option.rect;
    button.text = text;
    button.fontMetrics = option.fontMetrics;
    button.state = (option.state & QStyle::State_Enabled) | QStyle::State_Raised;
    if (option.state & QStyle::State_MouseOver)
        button.state |= QStyle::State_MouseOver;
    // The view marks its current cell while it has the focus: the keyboard's place is drawn.
    // Styles draw a button's focus only after focus moved by key; a cell becomes current by click as
    // well as by key, and the keyboard user must see it either way.
    if (option.state & QStyle::State_HasFocus)
        button.state |= QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange;
    return button;
}

// The pressed look is the delegate's own state and changes nothing in the model, so no dataChanged
// signal would bring the repaint.
void repaint(const QStyleOptionViewItem &option)
{
    if (auto *view = qobject_cast<const QAbstractItemView *>(option.widget))
        view->viewport()->update(option.rect);
}

} // namespace

LocalTableDelegate::LocalTableDelegate(QAbstractItemView *view) : QStyledItemDelegate(view), view(view)
{
    view->installEventFilter(this);
}

bool LocalTableDelegate::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == view && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        const QModelIndex current = view->currentIndex();
        if ((key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) && current.isValid()
            && !current.data(ButtonTextRole).toString().isEmpty()) {
            // Returning true keeps the key from the view, which would otherwise handle it as its
            // own selection or activation key.
            emit buttonClicked(current);
            return true;
        }
    }
    // Not the base class's filter: that one is for editors and would take the view for one.
    return QObject::eventFilter(watched, event);
}

void LocalTableDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QString text = index.data(ButtonTextRole).toString();
    if (text.isEmpty()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionButton button = buttonOption(option, text);
    if (pressed.isValid() && pressed == index)
        button.state = (button.state & ~QStyle::State_Raised) | QStyle::State_Sunken;
    styleOf(option)->drawControl(QStyle::CE_PushButton, &button, painter, option.widget);
}

QSize LocalTableDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QString text = index.data(ButtonTextRole).toString();
    if (text.isEmpty())
        return QStyledItemDelegate::sizeHint(option, index);
    const QStyleOptionButton button = buttonOption(option, text);
    // Measured with the mnemonic flag because a push button hides the marker when drawing: "&Run"
    // takes the width of "Run".
    const QSize textSize = option.fontMetrics.size(Qt::TextShowMnemonic, text);
    return styleOf(option)->sizeFromContents(QStyle::CT_PushButton, &button, textSize, option.widget);
}

bool LocalTableDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                     const QModelIndex &index)
{
    const bool isButton = !index.data(ButtonTextRole).toString().isEmpty();
    switch (event->type()) {
    // Qt sends a double-click in place of the second press, so without this case the second of two
    // quick clicks would find nothing pressed on release.
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (!isButton || mouse->button() != Qt::LeftButton || !option.rect.contains(mouse->pos()))
            break;
        // A persistent index turns invalid when the model is reset, so a press made before a
        // reload cannot become a click on whatever package then has that row.
        pressed = index;
        repaint(option);
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // Read before `pressed` is cleared. Clearing comes before the signal, because the receiver
        // may open a modal window or reset the model before it returns.
        const bool wasPressed = pressed.isValid() && pressed == index;
        pressed = QPersistentModelIndex();
        repaint(option);
        if (!wasPressed || mouse->button() != Qt::LeftButton)
            break;
        // A release outside the cell's rectangle, or after the button text has gone, cancels the
        // click but is still consumed.
        if (isButton && option.rect.contains(mouse->pos()))
            emit buttonClicked(index);
        return true;
    }
    default:
        break;
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}
