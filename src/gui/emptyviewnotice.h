#pragma once

#include <QObject>
#include <QString>

class QAbstractItemView;
class QLabel;

// Says in an item view that shows nothing why it does (the catalogue is on its way, or could not
// be fetched), so that an empty white area never stands for a failure. The text shows only while
// the view has no rows.
class EmptyViewNotice : public QObject
{
    Q_OBJECT
public:
    explicit EmptyViewNotice(QAbstractItemView *view);

    // Empty: nothing is shown. Call again after the view's model changed.
    void setText(const QString &text);
    QString text() const;
    bool isShown() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();

    QAbstractItemView *view;
    QLabel *label;
};
