#include "desktop/report/QtDateField.h"

#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>
#include <utility>

namespace ambrevo::report {

QtDateField::QtDateField(const QString& format, QWidget* parent) : QDateTimeEdit(parent) {
    setDisplayFormat(format);
    setCalendarPopup(true);
}

void QtDateField::keyPressEvent(QKeyEvent* e) {
    const QString text = e->text();
    const bool typed = !text.isEmpty() && text.at(0).isPrint() &&
                       !(e->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier));
    if (!typed) {
        skipSeparator_ = false;
        QDateTimeEdit::keyPressEvent(e);
        return;
    }
    if (!text.at(0).isDigit()) {
        // The separator after a section the field has already moved past.
        if (std::exchange(skipSeparator_, false)) {
            e->accept();
            return;
        }
        QDateTimeEdit::keyPressEvent(e);
        return;
    }
    skipSeparator_ = false;
    // Typing over more than one section (Ctrl+A, a drag across a separator):
    // start afresh in the first. The sections are all digits.
    const QString selected = lineEdit()->selectedText();
    if (std::any_of(selected.begin(), selected.end(), [](QChar c) { return !c.isDigit(); }))
        setSelectedSection(sectionAt(0));
    const Section before = currentSection();
    QDateTimeEdit::keyPressEvent(e);
    skipSeparator_ = currentSection() != before;
}

void QtDateField::focusOutEvent(QFocusEvent* e) {
    skipSeparator_ = false;
    QDateTimeEdit::focusOutEvent(e);
}

} // namespace ambrevo::report
