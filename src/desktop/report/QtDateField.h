#pragma once
// A date (and time) field that takes a whole date typed over it. A plain
// QDateTimeEdit edits one section at a time: typed over a selection of the
// whole text it refuses the first digit, so "2026-11-30" typed after Ctrl+A
// keeps the old year; and after a digit that fills a section it moves to the
// next one by itself, so the "-" typed next skips a section more. This field
// starts such typing in the first section and swallows the separator that
// follows a section it has already left.
#include <QDateTimeEdit>

namespace ambrevo::report {

class QtDateField : public QDateTimeEdit {
public:
    // `format` as QDateTimeEdit::setDisplayFormat, e.g. "yyyy-MM-dd HH:mm".
    explicit QtDateField(const QString& format, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    bool skipSeparator_ = false;
};

} // namespace ambrevo::report
