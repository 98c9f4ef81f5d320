#pragma once

#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

class QAbstractItemView;

// Draws the local package table's "Run", "Show" and "Update %1" buttons and reports their clicks.
// A cell shows a button when it holds a text in `ButtonTextRole`. One painted button per cell
// instead of one widget per cell keeps a table of thousands of packages as quick as a plain one.
class LocalTableDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int ButtonTextRole = Qt::UserRole + 1;

    // The view the buttons are drawn in: its keys Space, Enter and Return press the button of the
    // current cell, as a click does.
    explicit LocalTableDelegate(QAbstractItemView *view);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

signals:
    // The button of the cell at `index` was pressed and released over it with the left mouse button.
    void buttonClicked(const QModelIndex &index);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

private:
    QAbstractItemView *view;
    QPersistentModelIndex pressed;
};
