/*
 * Builds Qt widgets from a dialog template. Build sets the host's font and fixed size, then walks
 * the control table in order, taking each widget from the caller's factory or else from
 * MakeStandard, and applies its style, geometry and visibility. Drop-down lists record their
 * sorted style in a dynamic property that AddListItem reads later to keep items in order. Every
 * widget is kept in table order and, unless its id is -1, also in a map by id.
 */
#include "desktop/resources/DialogBuilder.h"

#include "desktop/resources/AppResources.h"
#include "desktop/resources/Fonts.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

namespace ambrevo::res {

namespace {

// A dynamic property set on every drop-down list made here, so AddListItem can tell sorted lists
// from unsorted ones.
constexpr const char* kSortedProperty = "sortedList";

QWidget* MakeStandard(const ControlTemplate& c, QWidget* host) {
    const QString text = QString::fromUtf8(c.text);
    switch (c.kind) {
    case ControlKind::GroupBox:
        return new QGroupBox(text, host);
    case ControlKind::Button:
    case ControlKind::DefaultButton: {
        auto* b = new QPushButton(text, host);
        // Auto-default is off so Enter goes only to the DefaultButton kind, not to whichever
        // button has focus.
        b->setAutoDefault(false);
        b->setDefault(c.kind == ControlKind::DefaultButton);
        return b;
    }
    case ControlKind::DropDownList: {
        auto* list = new QComboBox(host);
        list->setEditable(false);
        list->setProperty(kSortedProperty, (c.style & kSorted) != 0);
        // An empty text means no items; splitting "" would otherwise add one empty item.
        if (!text.isEmpty())
            for (const QString& item : text.split('\n'))
                AddListItem(list, item);
        return list;
    }
    case ControlKind::Edit: {
        auto* e = new QLineEdit(text, host);
        if (c.style & kNumber)
            e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), e));
        return e;
    }
    case ControlKind::Icon: {
        auto* l = new QLabel(host);
        l->setPixmap(AppIcon().pixmap(32, 32));
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return l;
    }
    case ControlKind::Label:
    case ControlKind::Custom:
        return new QLabel(text, host);
    }
    // Reached only for a kind value that is none of the enumerators.
    return new QLabel(text, host);
}

void ApplyStyle(const ControlTemplate& c, QWidget* w) {
    if (auto* label = qobject_cast<QLabel*>(w)) {
        if (c.style & kLeft) {
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            label->setWordWrap(true);
        } else if (c.style & kRight) {
            label->setAlignment(Qt::AlignRight | Qt::AlignTop);
            label->setWordWrap(true);
        } else if (c.kind != ControlKind::Icon) {
            label->setAlignment(Qt::AlignCenter);
        }
    }
    // A QLabel is a QFrame, so labels take the sunken or raised edges too; push buttons, combo
    // boxes and line edits are not QFrames and ignore these bits.
    if (auto* frame = qobject_cast<QFrame*>(w)) {
        if (c.style & kSunken) {
            frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            frame->setLineWidth(2);
        } else if (c.style & kRaised) {
            frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
            frame->setLineWidth(3);
        }
    }
    if (c.style & kDisabled)
        w->setEnabled(false);
    // Edit, button and drop-down kinds always take focus by Tab and click; any other kind does so
    // only with kTabStop and otherwise keeps the policy it already has.
    w->setFocusPolicy((c.style & kTabStop) || c.kind == ControlKind::Button ||
                              c.kind == ControlKind::DefaultButton || c.kind == ControlKind::DropDownList ||
                              c.kind == ControlKind::Edit
                          ? Qt::StrongFocus
                          : w->focusPolicy());
}

} // namespace

BuiltDialog DialogBuilder::Build(const DialogTemplate& t, QWidget* host, const Factory& factory) {
    BuiltDialog built;
    const QFont font = DialogFont(t.fontFace, t.pointSize);
    // The font is set before the units are measured, so the pixel sizes match the text the widgets
    // draw.
    host->setFont(font);
    built.units = DialogUnits(font);
    built.size = QSize(built.units.X(t.width), built.units.Y(t.height));
    if (t.style & kPopup)
        host->setWindowTitle(QString::fromUtf8(t.caption));
    host->setFixedSize(built.size);

    for (const ControlTemplate& c : t.controls) {
        // An empty factory is never called; every control then gets the standard widget of its
        // kind.
        QWidget* w = factory ? factory(c, host) : nullptr;
        if (w) {
            if (w->parentWidget() != host)
                w->setParent(host);
            // A factory label without text of its own gets the template's text.
            if (auto* label = qobject_cast<QLabel*>(w); label && label->text().isEmpty())
                label->setText(QString::fromUtf8(c.text));
        } else {
            w = MakeStandard(c, host);
        }
        w->setObjectName(QStringLiteral("ctl%1").arg(c.id));
        w->setProperty("controlId", c.id);
        ApplyStyle(c, w);
        // With base units 8 and 16, a control at 8, 9 sized 40 by 8 lands at pixel (16, 18) and is
        // 80 by 16.
        QRect r = built.units.Rect(c.x, c.y, c.width, c.height);
        // A drop-down list's height in the table is that of its open list; the
        // closed box is as high as its font needs.
        if (c.kind == ControlKind::DropDownList)
            r.setHeight(w->sizeHint().height());
        w->setGeometry(r);
        w->setVisible(!(c.style & kHidden));
        // Controls with id -1 stay out of the map but are still in inOrder; a repeated id keeps
        // the later widget.
        if (c.id != -1)
            built.controls[c.id] = w;
        built.inOrder.push_back(w);
    }
    return built;
}

int AddListItem(QComboBox* list, const QString& text) {
    if (!list->property(kSortedProperty).toBool()) {
        list->addItem(text);
        return list->count() - 1;
    }
    // Walks past every item that compares equal or lower ignoring case: adding "com3" to COM1,
    // com3, COM4 stops at index 2, after the equal item.
    int at = 0;
    while (at < list->count() && QString::compare(list->itemText(at), text, Qt::CaseInsensitive) <= 0)
        ++at;
    list->insertItem(at, text);
    return at;
}

} // namespace ambrevo::res
