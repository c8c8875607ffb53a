#pragma once
// Turns a DialogTemplate into Qt widgets on a host widget (a QDialog, or a
// plain QWidget for a form). Every control gets the geometry of its table entry
// converted through DialogUnits, its text, its style bits, the object name
// "ctl<id>" and the property "controlId".
//
//     BuiltDialog ui = DialogBuilder::Build(kTemplate, this, [&](const ControlTemplate& c, QWidget* p)
//         -> QWidget* { return c.id == kIdBatteryGauge ? gauge : nullptr; });
//     auto* list = ui.As<QComboBox>(kIdPortList);
//
// The factory is asked first for every control; returning nullptr makes the
// builder create the standard widget of the control's kind (a Custom control
// then becomes a plain label). A widget handed back is re-parented to the host.
#include "desktop/resources/DialogTemplate.h"
#include "desktop/resources/DialogUnits.h"

#include <QWidget>
#include <functional>
#include <map>
#include <vector>

class QComboBox;

namespace ambrevo::res {

struct BuiltDialog {
    DialogUnits units{8, 16};
    QSize size;                       // the template's size in pixels
    std::map<int, QWidget*> controls; // by id; controls with id -1 are not here
    std::vector<QWidget*> inOrder;    // every control, in table order

    QWidget* Control(int id) const {
        auto it = controls.find(id);
        return it == controls.end() ? nullptr : it->second;
    }
    template <class T> T* As(int id) const { return qobject_cast<T*>(Control(id)); }
};

class DialogBuilder {
public:
    using Factory = std::function<QWidget*(const ControlTemplate&, QWidget* host)>;

    // Builds every control of t on host, sets host's font to the dialog font and
    // its fixed size to the template's; a pop-up template also sets the caption.
    static BuiltDialog Build(const DialogTemplate& t, QWidget* host, const Factory& factory = {});
};

// Adds an item to a drop-down list the way a list with the sorted style does
// (case-insensitive order, a new item after equal ones); unsorted lists append.
// Returns the index of the new item.
int AddListItem(QComboBox* list, const QString& text);

} // namespace ambrevo::res
